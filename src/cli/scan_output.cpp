#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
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

// "00" to "99": two decimal digits at a time.
constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// The four digits of `value` < 10,000, with leading zeros.
void put4(char* p, std::uint32_t value) {
    std::memcpy(p, kDecimalPairs + 2 * (value / 100), 2);
    std::memcpy(p + 2, kDecimalPairs + 2 * (value % 100), 2);
}

// The eight digits of `value` < 100,000,000, with leading zeros.
char* put8(char* p, std::uint32_t value) {
    put4(p, value / 10000);
    put4(p + 4, value % 10000);
    return p + 8;
}

// `value` < 100,000,000 in decimal, without leading zeros.
char* put_below_1e8(char* p, std::uint32_t value) {
    if (value < 10000) {
        if (value < 100) {
            if (value < 10) {
                *p = static_cast<char>('0' + value);
                return p + 1;
            }
            std::memcpy(p, kDecimalPairs + 2 * value, 2);
            return p + 2;
        }
        if (value < 1000) {
            *p = static_cast<char>('0' + value / 100);
            std::memcpy(p + 1, kDecimalPairs + 2 * (value % 100), 2);
            return p + 3;
        }
        put4(p, value);
        return p + 4;
    }
    p = put_below_1e8(p, value / 10000); // 1 to 4 digits
    put4(p, value % 10000);
    return p + 4;
}

// Writes `value` in decimal at `p` (at most 20 bytes); returns the end. Eight digits at a time
// in 32-bit arithmetic, each four as two pairs from a table.
char* put_uint(char* p, std::uint64_t value) {
    constexpr std::uint64_t k1e8 = 100000000;
    if (value < k1e8)
        return put_below_1e8(p, static_cast<std::uint32_t>(value));
    if (value < k1e8 * k1e8) {
        p = put_below_1e8(p, static_cast<std::uint32_t>(value / k1e8));
        return put8(p, static_cast<std::uint32_t>(value % k1e8));
    }
    p = put_below_1e8(p, static_cast<std::uint32_t>(value / (k1e8 * k1e8))); // at most 1844
    p = put8(p, static_cast<std::uint32_t>(value / k1e8 % k1e8));
    return put8(p, static_cast<std::uint32_t>(value % k1e8));
}

char* put_int(char* p, std::int64_t value) {
    if (value >= 0)
        return put_uint(p, static_cast<std::uint64_t>(value));
    *p++ = '-';
    return put_uint(p, 0 - static_cast<std::uint64_t>(value));
}

// "00" to "FF": two upper-case hexadecimal digits at a time.
constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

// "0x" and at least ten upper-case hexadecimal digits, as format_offset_hex.
char* put_offset_hex(char* p, std::uint64_t offset) {
    const int n = std::max(10, static_cast<int>(std::bit_width(offset) + 3) / 4);
    *p++ = '0';
    *p++ = 'x';
    char* const end = p + n;
    char* q = end;
    // The digits two at a time from the last one; an odd first one alone.
    for (int pairs = n / 2; pairs > 0; --pairs, offset >>= 8) {
        q -= 2;
        std::memcpy(q, kHexPairs.data() + 2 * (offset & 0xFF), 2);
    }
    if (n % 2 != 0)
        q[-1] = kHexPairs[2 * (offset & 0xF) + 1];
    return end;
}

char* put_text(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

template <std::size_t N> char* put_literal(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

} // namespace

const std::string& ScanOutput::json_of(const std::string* text) {
    for (const auto& [key, json] : json_texts_)
        if (key == text)
            return json;
    std::string json;
    append_json_string(json, text ? *text : std::string());
    return json_texts_.emplace_back(text, std::move(json)).second;
}

std::string_view ScanOutput::size_text(std::uint64_t size) {
    return size_entry(size).text;
}

ScanOutput::SizeText& ScanOutput::size_entry(std::uint64_t size) {
    if (size_texts_.empty())
        size_texts_.resize(256);
    SizeText& slot = size_texts_[(size ^ (size >> 8) ^ (size >> 16)) & 255];
    if (slot.text.empty() || slot.size != size) {
        slot.size = size;
        slot.text = format_size_str(size);
        // `size`,"size_str":"`text`","status":
        char digits[24];
        slot.json.assign(digits, put_uint(digits, size));
        slot.json += ",\"size_str\":\"";
        slot.json += slot.text; // digits, '.', ',', spaces and letters: nothing to escape
        slot.json += "\",\"status\":";
        slot.tail_generation = 0; // line_end is made again
    }
    return slot;
}

std::size_t ScanOutput::prepare_json(const CompactItem& item) {
    // The texts between the numbers depend only on the item's extension, and on its size,
    // status and source: each is put together once and kept while the items repeat it.
    if (item.ext != ext_key_ || ext_part_.empty()) {
        ext_key_ = item.ext;
        ext_part_ = ",\"ext\":" + json_of(item.ext) + ",\"offset_dec\":";
    }
    if (item.status != tail_status_ || item.source != tail_source_ || tail_part_.empty()) {
        tail_status_ = item.status;
        tail_source_ = item.source;
        tail_part_ = json_of(item.status) + ",\"source\":" + json_of(item.source) + "}}\n";
        ++tail_generation_;
    }
    SizeText& size = size_entry(item.size);
    if (size.tail_generation != tail_generation_) {
        size.line_end = "\",\"size_bytes\":" + size.json + tail_part_;
        size.tail_generation = tail_generation_;
    }
    line_end_ = &size.line_end;
    // The literals before the hexadecimal offset (52 bytes), the id (20, with room for
    // put_id's whole copy) and the offset in decimal (20) and in hexadecimal (18).
    return 160 + ext_part_.size() + line_end_->size();
}

char* ScanOutput::put_id(char* p, std::int64_t id) {
    if (id_ >= 0 && id_ < INT64_MAX && id == id_ + 1) {
        // One more: the last digits that are 9 become 0 and the one before them goes up.
        std::size_t i = id_length_;
        while (i > 0 && id_text_[i - 1] == '9')
            id_text_[--i] = '0';
        if (i > 0)
            ++id_text_[i - 1];
        else
            id_length_ = static_cast<std::size_t>(put_int(id_text_, id) - id_text_); // 99 -> 100
    } else {
        id_length_ = static_cast<std::size_t>(put_int(id_text_, id) - id_text_);
    }
    id_ = id;
    std::memcpy(p, id_text_, sizeof id_text_); // the whole buffer: one copy of a known size
    return p + id_length_;
}

char* ScanOutput::put_json(char* p, const CompactItem& item) {
    p = put_literal(p, "{\"kind\":\"CARVED_ITEM\",\"record\":{\"id\":");
    p = put_id(p, item.id);
    p = put_text(p, ext_part_);
    p = put_uint(p, item.offset);
    p = put_literal(p, ",\"offset_hex\":\"");
    p = put_offset_hex(p, item.offset);
    return put_text(p, *line_end_);
}

void ScanOutput::append_json(std::string& out, const CompactItem& item) {
    const std::size_t bound = prepare_json(item);
    char line[512];
    if (bound <= sizeof line) {
        out.append(line, static_cast<std::size_t>(put_json(line, item) - line));
        return;
    }
    // Long texts (a long source path): the line is put together in its own buffer.
    std::string long_line(bound, '\0');
    long_line.resize(static_cast<std::size_t>(put_json(long_line.data(), item) - long_line.data()));
    out.append(long_line);
}

void ScanOutput::append_json(OutputBytes& out, std::span<const WorkerMessage> messages) {
    // Room for all the lines at once, when the first message is an item: the items of a batch
    // share their texts, so the first one's bound holds for the others too.
    if (!messages.empty())
        if (const CompactItem* first = messages.front().compact_item())
            out.room(messages.size() * prepare_json(*first));
    for (const WorkerMessage& m : messages) {
        if (const CompactItem* item = m.compact_item()) {
            const std::size_t bound = prepare_json(*item);
            out.commit(put_json(out.room(bound), *item));
        } else {
            scratch_.clear();
            append_json(scratch_, m);
            out.append(scratch_);
        }
    }
}

void OutputBytes::append(std::string_view text) {
    char* p = room(text.size());
    if (!text.empty())
        std::memcpy(p, text.data(), text.size());
    size_ += text.size();
}

void OutputBytes::grow(std::size_t n) {
    const std::size_t capacity =
        std::max({size_ + n, capacity_ + capacity_ / 2, std::size_t(1) << 16});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ > 0)
        std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
}

void ScanOutput::append_json(std::string& out, const WorkerMessage& m) {
    if (m.kind != MessageKind::CARVED_ITEM) {
        out.append(message_json(m)); // a handful per scan
        out.push_back('\n');
        return;
    }
    if (const CompactItem* item = m.compact_item()) {
        append_json(out, *item);
        return;
    }
    const CarvedItemRecord r = m.item();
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
    // A video in pieces: its runs after the eight keys.
    if (!r.runs.empty()) {
        out.append(",\"runs\":[");
        for (std::size_t i = 0; i < r.runs.size(); ++i) {
            out.append(i ? ",{\"offset\":" : "{\"offset\":");
            append_uint(out, r.runs[i].offset);
            out.append(",\"length\":");
            append_uint(out, r.runs[i].length);
            out.push_back('}');
        }
        out.push_back(']');
    }
    out.append("}}\n");
}

void ScanOutput::append_header(std::string& out) {
    if (!header_done_) {
        out.append(table_header());
        header_done_ = true;
    }
}

void ScanOutput::append_table_row(std::string& out, const WorkerMessage& m) {
    if (const CompactItem* item = m.compact_item())
        append_table_row(out, *item);
    else
        append_table_row(out, m.item());
}

void ScanOutput::append_table_row(std::string& out, const CompactItem& item) {
    append_header(out);
    // "{id:>8}  {EXT:<6}{offset_hex:<16}{size_str}"
    char id[24];
    const char* id_end = put_int(id, item.id);
    const std::size_t id_len = static_cast<std::size_t>(id_end - id);
    if (id_len < 8)
        out.append(8 - id_len, ' ');
    out.append(id, id_len);
    out.append("  ");
    const std::string& ext = item.ext ? *item.ext : std::string();
    for (char c : ext)
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    if (ext.size() < 6)
        out.append(6 - ext.size(), ' ');
    char hex[24];
    const std::size_t hex_len = static_cast<std::size_t>(put_offset_hex(hex, item.offset) - hex);
    out.append(hex, hex_len);
    if (hex_len < 16)
        out.append(16 - hex_len, ' ');
    out.append(size_text(item.size));
    out.push_back('\n');
}

void ScanOutput::append_table_row(std::string& out, const CarvedItemRecord& r) {
    append_header(out);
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
