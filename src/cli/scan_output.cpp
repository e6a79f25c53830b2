#include <algorithm>
#include <charconv>
#include <cstring>

#include "cli.h"

namespace reelsift::cli {

namespace {

void append_int(std::string& out, long long value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

void append_uint(std::string& out, unsigned long long value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out.append(buf, end);
}

// Bytes above 0x7F go the long way too: json_string checks that they are well-formed UTF-8.
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

// The JSON string of `text`, as json_string writes it, without building a copy when nothing
// in it needs escaping (the usual case).
void append_json_string(std::string& out, const std::string& text) {
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return needs_escape(static_cast<unsigned char>(c)); })) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
    } else {
        out.append(json_string(text));
    }
}

} // namespace

void ScanOutput::append_json(std::string& out, const WorkerMessage& m) {
    if (m.kind != MessageKind::CARVED_ITEM) {
        out.append(message_json(m)); // a handful per scan
        out.push_back('\n');
        return;
    }
    const CarvedItemRecord& r = m.item();
    out.append("{\"kind\":\"CARVED_ITEM\",\"record\":{\"id\":");
    append_int(out, r.id);
    out.append(",\"ext\":");
    append_json_string(out, r.ext);
    out.append(",\"offset_dec\":");
    append_uint(out, r.offset_dec);
    out.append(",\"offset_hex\":");
    append_json_string(out, r.offset_hex);
    out.append(",\"size_bytes\":");
    append_uint(out, r.size_bytes);
    out.append(",\"size_str\":");
    append_json_string(out, r.size_str);
    out.append(",\"status\":");
    append_json_string(out, r.status);
    out.append(",\"source\":");
    // Every record of a scan names the same source: escape it once.
    if (r.source != source_) {
        source_ = r.source;
        source_json_.clear();
        append_json_string(source_json_, source_);
    }
    out.append(source_json_);
    out.append("}}\n");
}

void ScanOutput::append_table_row(std::string& out, const CarvedItemRecord& r) {
    if (!header_done_) {
        out.append(table_header());
        header_done_ = true;
    }
    // "{id:>8}  {EXT:<6}{offset_hex:<16}{size_str}"
    char id[24];
    const auto id_end = std::to_chars(id, id + sizeof id, static_cast<long long>(r.id)).ptr;
    const std::size_t id_len = static_cast<std::size_t>(id_end - id);
    if (id_len < 8)
        out.append(8 - id_len, ' ');
    out.append(id, id_len);
    out.append("  ");
    const std::size_t ext_start = out.size();
    out.append(r.ext);
    for (std::size_t i = ext_start; i < out.size(); ++i)
        if (out[i] >= 'a' && out[i] <= 'z')
            out[i] = static_cast<char>(out[i] - 'a' + 'A');
    if (r.ext.size() < 6)
        out.append(6 - r.ext.size(), ' ');
    out.append(r.offset_hex);
    if (r.offset_hex.size() < 16)
        out.append(16 - r.offset_hex.size(), ' ');
    out.append(r.size_str);
    out.push_back('\n');
}

} // namespace reelsift::cli
