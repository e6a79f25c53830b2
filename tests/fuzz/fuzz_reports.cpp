// libFuzzer harness over the readers of reports, which come from anywhere: a JSON line (parsed,
// its record read, written again and read back to the same record) and a DFXML report read as a
// stream. A crash, a sanitizer report, an exception other than the readers' own refusals, or a
// record that does not survive being written and read again stops the fuzzer.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "interchange/dfxml.h"
#include "interchange/json_lines.h"
#include "interchange/json_reader.h"

using namespace reelsift;
using namespace reelsift::interchange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Json m = parse_json_line(text);
        if (has_member(m, "record")) {
            const CarvedItemRecord r = record_of_json(member(m, "record"));
            // Written from its numbers and texts, the record reads back as it was, but for the
            // offset and size texts, which the writer makes from the numbers.
            // (As a compact item over the record's own texts: a whole record's would be interned,
            // and stay for the whole run.)
            JsonLinesWriter writer;
            std::string line;
            writer.append(line,
                          WorkerMessage::carved_item(CompactItem{r.id, r.offset_dec, r.size_bytes,
                                                                 &r.ext, &r.status, &r.source}));
            const CarvedItemRecord again = record_of_json(member(parse_json_line(line), "record"));
            if (again.id != r.id || again.ext != r.ext || again.offset_dec != r.offset_dec ||
                again.size_bytes != r.size_bytes || again.status != r.status ||
                again.source != r.source)
                std::abort();
        }
    } catch (const JsonError&) {
    }
    try {
        std::istringstream in(text);
        read_dfxml(in);
    } catch (const DfxmlError&) {
    }
    return 0;
}
