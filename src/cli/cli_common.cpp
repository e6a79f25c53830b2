/*
 * Turns command-line words into checked values, and scan results into table rows or JSON text.
 * Words are first split into options and positionals; the parsers then convert single option
 * values and throw UsageError for text they do not accept. On the output side, each table row is
 * padded to the heading's columns, and each message becomes one JSON object, its strings and
 * floating-point numbers passing through helpers that keep the result valid JSON. The functions
 * share no mutable state.
 */
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "cli.h"
#include "previewer/preview_record.h"

namespace reelsift::cli {

const char* const kUsage =
    "usage:\n"
    "  reelsift-cli scan SOURCE [--formats .3gp,.avi,...] [--sizes header|exact] [--json]\n"
    "                   [--report FILE] [--offset N] [--length N]\n"
    "  reelsift-cli recover SOURCE --out DIR [--formats ...] [--sizes header|exact] [--ids 1,4-7]\n"
    "                   [--report FILE] [--offset N] [--length N]\n"
    "  reelsift-cli recover SOURCE --from-report FILE --out DIR [--ids 1,4-7]\n"
    "  reelsift-cli merge OUT.jsonl...\n"
    "  reelsift-cli verify SOURCE\n"
    "  reelsift-cli demo [PATH] [--size-mb N]\n"
    "  reelsift-cli thumbnail SOURCE OFFSET EXT OUT.png [--size WxH] [--sizes header|exact]\n"
    "\n"
    "SOURCE is an image file, or on Windows a drive such as C:.\n"
    "--formats lists extension keys in the order they are searched (default: all, sorted).\n"
    "--sizes header (default) reads each size from the container's header; exact walks the\n"
    "whole structure, gives one item per video and marks it Completo or Truncado; a\n"
    "thumbnail with exact sizes also reads an MP4's index that lies past the first 5 MiB.\n"
    "--report writes a DFXML report as the scan goes; recover adds each file's SHA-256 and MD5.\n"
    "--offset/--length scan a region: chunks start from N, before N + length. Regions on the\n"
    "2031616-byte grid, scanned with --json and given to merge, make one whole scan.\n"
    "--from-report recovers the items of a DFXML report or --json output without scanning.\n"
    "verify reads an EWF image whole and compares its MD5/SHA-1 with the ones it stores.\n"
    "SOURCE may also be an EWF image (.E01, the other segments beside it) or a split raw\n"
    "image (its first part, NAME.001).\n";

// Scans to the end without stopping, so when an option is repeated the last value wins. An absent
// option gives nullopt, which differs from one given an empty value.
std::optional<std::string> Arguments::option(const std::string& name) const {
    std::optional<std::string> out;
    for (const auto& [key, value] : options)
        if (key == name)
            out = value;
    return out;
}

// Works because parse_arguments stores a flag with an empty value, so its presence is what counts.
bool Arguments::flag(const std::string& name) const {
    return option(name).has_value();
}

// Splits words into options and positionals, keeping the order of both. `flags` names the options
// without a value and `valued` those that need one; a name in neither set is a usage error.
Arguments parse_arguments(const std::vector<std::string>& words, const std::set<std::string>& flags,
                          const std::set<std::string>& valued) {
    Arguments out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A bare "--" and words with a single dash, such as "-x", fail this test and become
        // positionals.
        if (w.size() > 2 && w.rfind("--", 0) == 0) {
            std::string name = w.substr(2);
            std::optional<std::string> value;
            // Split at the first '=' only, so "--report=a=b" gives the name "report" and the value
            // "a=b". "--report=" gives an empty value, which counts as given.
            if (const auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            if (flags.count(name)) {
                if (value)
                    throw UsageError{"--" + name + " takes no value"};
                out.options.emplace_back(name, "");
            } else if (valued.count(name)) {
                if (!value) {
                    if (i + 1 >= words.size())
                        throw UsageError{"--" + name + " needs a value"};
                    // Takes the next word whatever it looks like, even one starting with "--", and
                    // advances `i` so that it is not parsed again.
                    value = words[++i];
                }
                out.options.emplace_back(name, *value);
            } else {
                throw UsageError{"unknown option " + w};
            }
        } else {
            out.positional.push_back(w);
        }
    }
    return out;
}

// Normalises each extension to lower case with a leading dot: "AVI,,.mp4" gives ".avi" and ".mp4".
// Empty parts are skipped, while order and duplicates are kept, as the order is that of the
// search.
std::vector<std::string> parse_formats(const std::string& list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without another comma, find returns npos and min turns it into the end of the list.
        // `start` then becomes size + 1, which ends the loop.
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string key = list.substr(start, comma - start);
        if (!key.empty()) {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which a plain char above 0x7F may have.
            for (char& c : key)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (key[0] != '.')
                key.insert(key.begin(), '.');
            out.push_back(key);
        }
        start = comma + 1;
    }
    if (out.empty())
        throw UsageError{"--formats needs at least one extension"};
    return out;
}

namespace {

// Accepts decimal digits only, so signs and spaces are refused before stoll could accept them.
// Zero passes. A value beyond 64 signed bits makes stoll throw, which is reported as a usage
// error.
std::int64_t parse_positive(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{"not a number: '" + text + "'"};
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        throw UsageError{"number out of range: '" + text + "'"};
    }
}

} // namespace

SizeMode parse_size_mode(const Arguments& args) {
    const auto sizes = args.option("sizes");
    if (!sizes || *sizes == "header")
        return SizeMode::header;
    if (*sizes == "exact")
        return SizeMode::exact;
    throw UsageError{"--sizes takes header or exact"};
}

std::uint64_t parse_byte_count(const std::string& text, const char* option) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer text is refused
    // outright, even with leading zeros. The digit test also keeps out a minus sign, which
    // strtoull would accept and wrap to a large number.
    if (text.empty() || text.size() > 20 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError{std::string(option) + " needs a whole number of bytes"};
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a failure. A 20-digit text such as 99999999999999999999 is caught this way.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw UsageError{std::string(option) + ": number out of range"};
    return value;
}

// Expands the list into single ids: "1,4-7" gives 1, 4, 5, 6, 7. Overlaps merge in the set, and
// empty parts are skipped as long as at least one id remains.
std::set<std::int64_t> parse_ids(const std::string& list) {
    std::set<std::int64_t> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string part = list.substr(start, comma - start);
        start = comma + 1;
        if (part.empty())
            continue;
        // Splits at the first dash, so "-3" and "4-" leave an empty side and "1-2-3" leaves "2-3";
        // parse_positive refuses them all.
        const auto dash = part.find('-');
        if (dash == std::string::npos) {
            out.insert(parse_positive(part));
            continue;
        }
        const std::int64_t lo = parse_positive(part.substr(0, dash));
        const std::int64_t hi = parse_positive(part.substr(dash + 1));
        // Both ends are non-negative, so the difference cannot overflow. The limit applies to each
        // range, since every id in it is stored separately.
        if (hi < lo || hi - lo > 10000000)
            throw UsageError{"bad id range '" + part + "'"};
        for (std::int64_t id = lo; id <= hi; ++id)
            out.insert(id);
    }
    if (out.empty())
        throw UsageError{"--ids needs at least one id"};
    return out;
}

namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does (a
// stray continuation byte, a truncated or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    std::size_t length;
    // Only the second byte has a range that depends on the first. Narrowing it is enough to refuse
    // the bad forms: E0 80 80 fails because 80 is below A0, and ED A0 80, a surrogate, because A0
    // is above 9F.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // overlong
        else if (c == 0xED)
            high = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90; // overlong
        else if (c == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must precede the reads of the following bytes, which would otherwise run past the text.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Valid UTF-8 is copied; any other byte (a path on Linux may hold one) is written
            // losslessly as a lone low surrogate U+DC80..U+DCFF, as Python's file-system
            // decoding ("surrogateescape") does, so the line is still valid JSON.
            const std::size_t length = utf8_sequence_length(text, i);
            if (length == 0) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                out += buf;
            } else {
                out.append(text, i, length);
                // The loop's own increment steps over the last byte of the sequence.
                i += length - 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// Writes a double so that it reads back as the same value and still looks like a floating-point
// number.
std::string json_number(double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    // Seventeen significant digits identify any double exactly, at the price of longer text: 0.1
    // is written 0.10000000000000001.
    std::snprintf(buf, sizeof buf, "%.17g", value);
    std::string out = buf;
    // snprintf uses the locale's decimal separator, which may be a comma; JSON requires a point.
    for (char& c : out)
        if (c == ',')
            c = '.';
    // A whole value prints without a point, so 3 becomes "3.0". Text with an exponent, such as
    // 1e+20, is left alone.
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
}

namespace {

// Text already as wide as the column is returned whole, so a long value pushes the rest of the row
// right and is not cut.
std::string pad(std::string text, std::size_t width, bool right = false) {
    // Width counts bytes; every text in the table is ASCII but the source path.
    if (text.size() < width)
        text = right ? std::string(width - text.size(), ' ') + text
                     : text + std::string(width - text.size(), ' ');
    return text;
}

} // namespace

// The widths here must match those in table_row, or the headings no longer stand over their
// columns.
std::string table_header() {
    return pad("ID", 8, true) + "  " + pad("EXT", 6) + pad("OFFSET", 16) + "SIZE\n";
}

std::string table_row(const CarvedItemRecord& r) {
    std::string ext = r.ext;
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return pad(std::to_string(r.id), 8, true) + "  " + pad(ext, 6) + pad(r.offset_hex, 16) +
           r.size_str + "\n";
}

// A video in pieces: `,"runs":[{"offset":N,"length":N},...]`, after the record's eight keys;
// nothing for one in one run.
std::string runs_json(const CarvedItemRecord& r) {
    if (r.runs.empty())
        return {};
    std::string out = ",\"runs\":[";
    // The comma goes before each run but the first, so none trails the last.
    for (std::size_t i = 0; i < r.runs.size(); ++i)
        out += std::string(i ? "," : "") + "{\"offset\":" + std::to_string(r.runs[i].offset) +
               ",\"length\":" + std::to_string(r.runs[i].length) + "}";
    return out + "]";
}

// Builds one object without a line end. Each case appends its keys, with their leading commas, to
// the object opened here, and the last line closes it. The kind decides which accessor may be
// used, so a new kind needs its own case to write more than its name.
std::string message_json(const WorkerMessage& m) {
    std::string out = std::string("{\"kind\":\"") + kind_name(m.kind) + "\"";
    switch (m.kind) {
    case MessageKind::STATUS:
    case MessageKind::ERROR:
        out += ",\"text\":" + json_string(m.text());
        break;
    case MessageKind::CARVED_ITEM: {
        const CarvedItemRecord& r = m.item();
        // Text fields go through json_string, since a source path may hold quotes, backslashes or
        // bytes that are not UTF-8; integers are written directly.
        out += ",\"record\":{\"id\":" + std::to_string(r.id) + ",\"ext\":" + json_string(r.ext) +
               ",\"offset_dec\":" + std::to_string(r.offset_dec) +
               ",\"offset_hex\":" + json_string(r.offset_hex) +
               ",\"size_bytes\":" + std::to_string(r.size_bytes) +
               ",\"size_str\":" + json_string(r.size_str) + ",\"status\":" + json_string(r.status) +
               ",\"source\":" + json_string(r.source) + runs_json(r) + "}";
        break;
    }
    case MessageKind::PROGRESS: {
        // The two floating-point fields use json_number, so a percentage or speed that is not
        // finite appears as null and the line stays valid.
        const ProgressRecord& p = m.progress_record();
        out += ",\"current_offset\":" + std::to_string(p.current_offset) +
               ",\"total_bytes\":" + std::to_string(p.total_bytes) +
               ",\"percentage\":" + json_number(p.percentage) +
               ",\"speed_mbps\":" + json_number(p.speed_mbps) +
               ",\"count\":" + std::to_string(p.count);
        break;
    }
    case MessageKind::FINISHED: {
        const FinishRecord& f = m.finish_record();
        out += ",\"count\":" + std::to_string(f.count) + ",\"elapsed\":" + json_number(f.elapsed) +
               ",\"scanned_bytes\":" + std::to_string(f.scanned_bytes);
        // Only a source with unreadable sectors has this fourth key.
        if (f.unreadable_bytes > 0)
            out += ",\"unreadable_bytes\":" + std::to_string(f.unreadable_bytes);
        break;
    }
    // Of the image, only the width and height are written.
    case MessageKind::PREVIEW_READY: {
        const PreviewRecord& p = m.preview_record();
        out += ",\"item_id\":" + std::to_string(p.item_id) +
               ",\"success\":" + (p.success ? "true" : "false") +
               ",\"message\":" + json_string(p.message) + ",\"ext\":" + json_string(p.ext) +
               ",\"offset\":" + std::to_string(p.offset) +
               ",\"width\":" + std::to_string(p.image.width) +
               ",\"height\":" + std::to_string(p.image.height);
        break;
    }
    }
    return out + "}";
}

} // namespace reelsift::cli
