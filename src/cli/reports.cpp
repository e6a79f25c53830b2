/*
 * Reads an earlier scan's report, DFXML or JSON lines, into one ReportContents and checks that it
 * belongs to a given source. read_report looks at the first meaningful character and hands the
 * stream to one of two readers, which both pass their items through reported_item, so the same
 * rules hold for either format. check_report_matches_source then compares what the report recorded
 * with the source; a fact missing on either side is skipped, not counted as a mismatch.
 */
#include "reports.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "carver/formats/registry.h"
#include "carver/io/evidence/image_formats.h"
#include "carver/platform/files.h"
#include "carver/scan/engine.h"
#include "interchange/json_reader.h"

namespace reelsift::cli {

namespace {

// An item as a report gives it, made again from its id, format, offset and size. Its name is
// built from these when it is recovered, so a format that is not one of the table's keys (a
// path such as "/../x", say) or an id below 1 refuses the whole report.
CarvedItemRecord reported_item(std::int64_t id, const std::string& ext, std::uint64_t offset,
                               std::uint64_t size, const std::string& source) {
    if (!video_signatures().contains(ext))
        throw std::runtime_error("informe: formato desconocido \"" + ext + "\" en el elemento " +
                                 std::to_string(id));
    if (id < 1)
        throw std::runtime_error("informe: el campo id no es válido (cuenta desde 1): " +
                                 std::to_string(id));
    // Only these five values are carried over; the other fields come from to_dict(), and the
    // readers then put back what the report itself must supply.
    return CarvedVideoItem(id, ext, offset, size, source).to_dict();
}

ReportContents read_dfxml_report(std::istream& in) {
    interchange::DfxmlReport report = interchange::read_dfxml(in);
    ReportContents out;
    // Moved first, because each item below takes its file name from out.source.
    out.source = std::move(report.source);
    for (interchange::DfxmlItem& item : report.items) {
        out.items.push_back(reported_item(item.id, item.ext, item.offset, item.size_bytes,
                                          out.source.image_filename));
        out.items.back().name = std::move(item.name);
        out.items.back().modified = std::move(item.modified);
        out.items.back().runs = std::move(item.runs);
    }
    return out;
}

// Neither STATUS nor FINISHED is demanded, unlike in merge, so the output of an interrupted scan
// can be read. What it lacks stays unset and the later checks pass over it.
ReportContents read_json_lines(std::istream& in) {
    ReportContents out;
    std::size_t number = 0;
    bool have_status = false;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        try {
            using namespace interchange;
            const Json m = parse_json_line(line);
            const std::string& kind = string_member(m, "kind");
            if (kind == "STATUS" && !have_status) {
                have_status = true;
                if (has_member(m, "source_size")) {
                    out.source.image_size = unsigned_member(m, "source_size");
                } else {
                    // Written before the size was recorded: "... ({total:.2f} GB total)..."
                    const std::string& t = string_member(m, "text");
                    // Searching backwards passes over earlier brackets in the text. In "disk (3.73
                    // GB total)..." open is 4 and end is 10, so substr(6, 4) gives "3.73". If
                    // either part is missing, total_gb_text stays unset.
                    const auto end = t.rfind(" GB total)");
                    const auto open = end == std::string::npos ? end : t.rfind(" (", end);
                    if (open != std::string::npos)
                        out.total_gb_text = t.substr(open + 2, end - open - 2);
                }
            } else if (kind == "CARVED_ITEM") {
                // The line's own offset_hex, size_str and status are not used: the record is made
                // again from its numbers, format and source.
                const CarvedItemRecord r = record_of_json(member(m, "record"));
                out.items.push_back(
                    reported_item(r.id, r.ext, r.offset_dec, r.size_bytes, r.source));
                out.items.back().name = r.name;
                out.items.back().runs = r.runs;
                if (out.source.image_filename.empty())
                    out.source.image_filename = out.items.back().source;
            } else if (kind == "PROGRESS") {
                out.progress_total = unsigned_member(m, "total_bytes");
            } else if (kind == "FINISHED") {
                out.scanned_bytes = unsigned_member(m, "scanned_bytes");
            }
        } catch (const interchange::JsonError& e) {
            // A JsonError gets the line number here; refusals from reported_item pass through and
            // name the element instead.
            throw std::runtime_error("línea " + std::to_string(number) + ": " + e.what());
        }
    }
    return out;
}

} // namespace

ReportContents read_report(const std::string& path) {
    std::ifstream in(platform::fs_path(path), std::ios::binary);
    if (!in)
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path);
    // The first character but blanks and a byte order mark tells the format.
    int first = in.peek();
    // peek() gives 0 to 255 or end of file, so the mark's bytes compare correctly, and an empty
    // file ends the loop and is refused below.
    while (first == ' ' || first == '\t' || first == '\r' || first == '\n' || first == 0xEF ||
           first == 0xBB || first == 0xBF) {
        in.get();
        first = in.peek();
    }
    // Peeking at the end of the file sets eofbit. Clearing it lets the seek start from a good
    // stream, and the reader gets the file from its first byte.
    in.clear();
    in.seekg(0);
    if (first == '<')
        return read_dfxml_report(in);
    if (first == '{')
        return read_json_lines(in);
    throw std::runtime_error(path + ": no es un informe DFXML ni una salida --json");
}

namespace {

// Hex digests may differ in case alone. The cast to unsigned char is needed because tolower is
// undefined for negative values other than EOF.
std::string lower(std::string text) {
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

} // namespace

void check_report_matches_source(const ReportContents& report, const std::string& source_path) {
    const std::string refused = "El informe no corresponde a " + source_path + ": ";
    const std::optional<std::uint64_t> size = source_media_size(source_path);
    if (report.source.image_size && size && *report.source.image_size != *size)
        throw std::runtime_error(refused + "registra " + std::to_string(*report.source.image_size) +
                                 " bytes y el origen tiene " + std::to_string(*size));
    // Digests are looked up only when the report has one, and each kind is compared only when the
    // source has it too.
    if (report.source.md5 || report.source.sha1) {
        const ImageDigests stored = stored_image_digests(source_path);
        if (report.source.md5 && stored.md5 && lower(*report.source.md5) != lower(*stored.md5))
            throw std::runtime_error(refused + "MD5 registrado " + *report.source.md5 +
                                     ", el del origen es " + *stored.md5);
        if (report.source.sha1 && stored.sha1 && lower(*report.source.sha1) != lower(*stored.sha1))
            throw std::runtime_error(refused + "SHA-1 registrado " + *report.source.sha1 +
                                     ", el del origen es " + *stored.sha1);
    }
    // Fewer bytes than the source holds are accepted, since a scan may have stopped early.
    if (size && report.scanned_bytes && *report.scanned_bytes > *size)
        throw std::runtime_error(refused + "se analizaron " +
                                 std::to_string(*report.scanned_bytes) +
                                 " bytes y el origen tiene " + std::to_string(*size));
    // An offset equal to the size is refused too: the last byte is at size - 1.
    for (const CarvedItemRecord& r : report.items)
        if (size && r.offset_dec >= *size)
            throw std::runtime_error(refused + "el elemento " + std::to_string(r.id) +
                                     " empieza en " + std::to_string(r.offset_dec) +
                                     ", tras el final del origen (" + std::to_string(*size) +
                                     " bytes)");
    // The two checks below use this total, so they run even when source_media_size gave no size.
    const std::uint64_t total = source_total_bytes(source_path);
    // Compared as text with the same two decimals, the only precision the old STATUS kept:
    // 4000000000 / 1073741824 is about 3.7253, written "3.73".
    if (report.total_gb_text &&
        *report.total_gb_text != format_fixed(static_cast<double>(total) / 1073741824.0, 2))
        throw std::runtime_error(refused + "registra " + *report.total_gb_text +
                                 " GB y el origen tiene " +
                                 format_fixed(static_cast<double>(total) / 1073741824.0, 2));
    if (report.progress_total && *report.progress_total != total)
        throw std::runtime_error(refused + "registra " + std::to_string(*report.progress_total) +
                                 " bytes y el origen tiene " + std::to_string(total));
}

} // namespace reelsift::cli
