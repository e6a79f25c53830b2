// `merge`: the --json outputs of region scans made into the output of one whole scan (or of the
// one region they make together, when asked for).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>

#include "carver/platform/files.h"
#include "cli.h"
#include "interchange/json_reader.h"

namespace reelsift::cli {

namespace {

// read_region cuts and parses the text at this mark and run_merge writes it back, so the wording
// must stay the same for a merged output to be read again.
const std::string kRegionMark = ", región desde el byte ";

// What one output says. When read_region returns it, a STATUS was seen and exactly one of finished
// and error is set, so run_merge may dereference finished once error is ruled out.
struct RegionOutput {
    std::string path;
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end; // where its chunks stop starting; none: the source's end
    std::string status_text;          // without its region part
    std::optional<std::uint64_t> source_size;
    std::optional<std::uint64_t> progress_total;
    std::vector<CarvedItemRecord> items;
    std::optional<FinishRecord> finished;
    std::optional<std::string> error;
};

// The region of an output written before its STATUS carried it as numbers, from its text.
void region_from_text(const std::string& text, std::size_t mark, RegionOutput& out) {
    const auto number_at = [&](std::size_t at) {
        const std::size_t stop = std::min(text.find_first_not_of("0123456789", at), text.size());
        if (stop == at)
            throw interchange::JsonError("la región del texto de STATUS no es un número");
        std::uint64_t value = 0;
        for (std::size_t i = at; i < stop; ++i) {
            const unsigned digit = static_cast<unsigned>(text[i] - '0');
            // Tested before multiplying, because the unsigned product would wrap silently. After
            // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX, while a 6 throws.
            if (value > (UINT64_MAX - digit) / 10)
                throw interchange::JsonError("la región del texto de STATUS está fuera de rango: " +
                                             text.substr(at, stop - at));
            value = value * 10 + digit;
        }
        return value;
    };
    // "desde el byte 2031616 hasta el 4063232..." gives start 2031616 and end 4063232. Without the
    // " hasta el " part, end stays empty: the region runs to the source's end.
    const std::size_t digits = mark + kRegionMark.size();
    out.start = number_at(digits);
    static const std::string until = " hasta el ";
    const std::size_t after = text.find_first_not_of("0123456789", digits);
    if (after != std::string::npos && text.compare(after, until.size(), until) == 0)
        out.end = number_at(after + until.size());
}

// Reads one output line by line, or throws with its path when it cannot be used. Blank lines are
// skipped but counted, so the reported line number matches the file. Kinds not handled below are
// ignored, as is any STATUS after the first.
RegionOutput read_region(const std::string& path) {
    using namespace interchange;
    std::ifstream in(platform::fs_path(path), std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": no se puede leer");
    RegionOutput out;
    out.path = path;
    bool have_status = false;
    std::size_t number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            const Json m = parse_json_line(line);
            const std::string& kind = string_member(m, "kind");
            // FINISHED or ERROR must be the last message; otherwise two outputs joined in one file
            // would be read as a single region.
            if (out.finished || out.error)
                throw JsonError("mensajes tras el final del escaneo");
            if (kind == "STATUS" && !have_status) {
                const std::string& text = string_member(m, "text");
                const auto mark = text.find(kRegionMark);
                // Cutting the region out makes the texts of different regions equal, which
                // run_merge requires: "X, región desde el byte 0..." becomes "X...".
                out.status_text = mark == std::string::npos ? text : text.substr(0, mark) + "...";
                if (has_member(m, "source_size"))
                    out.source_size = unsigned_member(m, "source_size");
                // The numbers win over the text, which is parsed only when this field is absent. A
                // null second element means an open end. source_size is read before this because
                // the end is compared with it.
                if (has_member(m, "region")) {
                    const Json& region = member(m, "region");
                    if (!region.is_array() || region.size() != 2 ||
                        !region[0].is_number_unsigned() ||
                        !(region[1].is_number_unsigned() || region[1].is_null()))
                        throw JsonError("el campo \"region\" no es [inicio, fin]");
                    out.start = region[0].get<std::uint64_t>();
                    if (!region[1].is_null())
                        out.end = region[1].get<std::uint64_t>();
                    // The end of a region that runs to the end of the source is its size.
                    if (out.end && out.source_size && *out.end == *out.source_size)
                        out.end.reset();
                } else if (mark != std::string::npos) {
                    region_from_text(text, mark, out);
                }
                have_status = true;
            } else if (kind == "CARVED_ITEM") {
                out.items.push_back(record_of_json(member(m, "record")));
            } else if (kind == "PROGRESS") {
                out.progress_total = unsigned_member(m, "total_bytes");
            } else if (kind == "FINISHED") {
                FinishRecord f;
                f.count = integer_member(m, "count");
                f.elapsed = number_member(m, "elapsed");
                f.scanned_bytes = unsigned_member(m, "scanned_bytes");
                out.finished = f;
            } else if (kind == "ERROR") {
                out.error = string_member(m, "text");
            }
        } catch (const std::exception& e) {
            throw std::runtime_error(path + ", línea " + std::to_string(number) + ": " + e.what());
        }
    }
    if (!have_status)
        throw std::runtime_error(path + ": no es una salida de scan --json (falta STATUS)");
    // An output cut off midway has neither ending and is refused, since how far it read is not
    // known.
    if (!out.finished && !out.error)
        throw std::runtime_error(path + ": el escaneo de esta región no terminó (falta FINISHED)");
    return out;
}

std::string span_text(std::uint64_t from, std::uint64_t to) {
    return "desde el byte " + std::to_string(from) + " hasta el " + std::to_string(to);
}

} // namespace

// Checks everything before writing: a refused merge prints its reason to stderr, leaves stdout
// empty and returns 1. Only then are the items written, region after region, as the lines of one
// scan. Needs at least one output, since regions.front() is read.
int run_merge(const MergeCommand& command) {
    // The span the regions must make: the whole source unless asked for.
    const ScanRegion span = region_of(command.offset, command.length);
    std::vector<RegionOutput> regions;
    std::optional<std::uint64_t> source_size;
    std::optional<std::uint64_t> stated_size; // as the STATUS lines carry it
    try {
        for (const std::string& path : command.outputs)
            regions.push_back(read_region(path));
        // Once sorted by start, each region need only be compared with what the ones before it
        // reached, and the order of the arguments does not matter. Equal starts keep that order.
        std::stable_sort(regions.begin(), regions.end(),
                         [](const auto& a, const auto& b) { return a.start < b.start; });
        for (const RegionOutput& r : regions) {
            if (r.status_text != regions.front().status_text ||
                (r.source_size && source_size && *r.source_size != *source_size))
                throw std::runtime_error(r.path + ": es de otro origen (" + r.status_text + ")");
            if (r.source_size)
                source_size = r.source_size;
        }
        stated_size = source_size;
        if (!source_size) // outputs written before the STATUS carried the size
            for (const RegionOutput& r : regions)
                if (r.progress_total && *r.progress_total != kUnknownTotalBytes)
                    source_size = r.progress_total;
        // The regions must join: each begins where the one before stopped reading chunks.
        std::uint64_t expected = span.offset;
        if (regions.front().start < span.offset)
            throw std::runtime_error(regions.front().path + ": la región empieza en el byte " +
                                     std::to_string(regions.front().start) +
                                     ", antes del tramo pedido (" +
                                     span_text(span.offset, span.end()) + ")");
        bool to_the_end = false; // a region ran to the end of the source
        bool failed = false;
        for (const RegionOutput& r : regions) {
            // The writing loop stops at this same region and returns 1, so the regions after it
            // and the total coverage are not checked.
            if (r.error) {
                failed = true;
                break;
            }
            // An open region ends where the source does. If that is unknown while the span has an
            // end, the region cannot be shown to fit and is refused.
            const std::optional<std::uint64_t> end = r.end ? r.end : source_size;
            if (span.length && (!end || *end > span.end()))
                throw std::runtime_error(r.path + ": la región pasa del final del tramo pedido (" +
                                         span_text(span.offset, span.end()) + ")");
            // A region that starts past the source's end reads nothing and may follow a gap. With
            // a source of 3000000 bytes, the region at 2031616 brings expected to 3000000; one at
            // 4063232 with scanned_bytes 4063232 and no items then passes and leaves expected as
            // it was.
            const bool empty = r.finished->scanned_bytes == r.start && r.items.empty();
            if (r.start != expected && !(empty && r.start > expected))
                throw std::runtime_error(
                    r.path + ": la región empieza en el byte " + std::to_string(r.start) +
                    " y la anterior termina en el " + std::to_string(expected) +
                    "; las regiones deben empezar en múltiplos de 2031616 y cubrir el origen");
            if (!empty)
                expected = r.finished->scanned_bytes;
            to_the_end = to_the_end || !r.end;
        }
        // And together cover the span: a partial scan is not passed off as a whole one.
        if (!failed) {
            // The span may reach past the source, so the smaller end counts: a source of 3000000
            // and a span ending at 4063232 need 3000000. With no known size, a bounded span needs
            // its own end and an open one needs a region that ran to the end.
            std::optional<std::uint64_t> need = source_size;
            if (span.length)
                need = need ? std::min(*need, span.end()) : span.end();
            if (!need && !to_the_end)
                throw std::runtime_error("no consta el tamaño del origen y ninguna región llega "
                                         "a su final: no se sabe si las regiones lo cubren");
            if (need && expected < *need)
                throw std::runtime_error(
                    "las regiones no cubren " +
                    (span.whole()
                         ? std::string("el origen")
                         : "el tramo pedido (" + span_text(span.offset, span.end()) + ")") +
                    ": faltan los bytes " + span_text(expected, *need) +
                    (source_size ? " (el origen tiene " + std::to_string(*source_size) + " bytes)"
                                 : std::string()));
        }
    } catch (const std::exception& e) {
        std::cerr << "reelsift-cli merge: " << e.what() << '\n';
        return 1;
    }

    // The STATUS of the scan they make together: of the whole source, or of the span asked for.
    ScanStartRecord start;
    start.text = regions.front().status_text;
    start.source_size = stated_size; // not the one of older outputs' progress
    // A partial span gets its region back in the text: "X..." with offset 2031616 and end 4063232
    // becomes "X, región desde el byte 2031616 hasta el 4063232...".
    if (!span.whole()) {
        start.text.erase(start.text.size() - 3); // its "..."
        start.text += kRegionMark + std::to_string(span.offset);
        if (span.length)
            start.text += " hasta el " + std::to_string(span.end());
        start.text += "...";
        start.region_start = span.offset;
        // An open span ends at the source's size, which read_region turns back into no end when
        // this output is merged again. It stays empty when no STATUS carried the size.
        start.region_end = span.length ? std::optional(span.end()) : stated_size;
    }
    interchange::JsonLinesWriter writer;
    std::string out;
    writer.append(out, WorkerMessage::scan_start(start));
    // Offsets already written. The first record at an offset is kept, from the region that comes
    // first in the sorted order.
    std::set<std::uint64_t> found;
    std::int64_t count = 0;
    FinishRecord finish;
    for (const RegionOutput& r : regions) {
        // A hit in the overlap that ends one region is met again at the start of the next.
        for (CarvedItemRecord item : r.items) {
            if (!found.insert(item.offset_dec).second)
                continue;
            // Numbered after the duplicate test, so ids run from 1 without gaps and the last one
            // equals the count in FINISHED. The ids of the separate outputs are replaced.
            item.id = ++count;
            writer.append(out, WorkerMessage::carved_item(std::move(item)));
            if (out.size() >= 1 << 20) {
                std::cout << out;
                out.clear();
            }
        }
        // Comes after the region's items, so what it found before failing is kept. No FINISHED
        // follows, and later regions are left out.
        if (r.error) {
            writer.append(out, WorkerMessage::error(*r.error));
            std::cout << out << std::flush;
            return 1;
        }
        // The longest time of the regions, not their sum.
        finish.elapsed = std::max(finish.elapsed, r.finished->elapsed);
        // A region wholly past the end read nothing: the offset reached is the one before it.
        if (r.finished->scanned_bytes != r.start || !r.items.empty() || finish.scanned_bytes == 0)
            finish.scanned_bytes = std::max(finish.scanned_bytes, r.finished->scanned_bytes);
    }
    finish.count = count;
    writer.append(out, WorkerMessage::finished(finish));
    std::cout << out << std::flush;
    return 0;
}

} // namespace reelsift::cli
