#include "interchange/json_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "interchange/text.h"
#include "previewer/preview_record.h"

namespace reelsift::interchange {

namespace {

// Bytes above 0x7F go the long way too: they must be checked for well-formed UTF-8.
bool needs_escape(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

void append_escape(std::string& out, const char* prefix, unsigned value) {
    static constexpr char hex[] = "0123456789abcdef";
    out.append(prefix);
    out.push_back(hex[(value >> 4) & 15]);
    out.push_back(hex[value & 15]);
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

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0; // the start of the bytes not yet copied, which need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!needs_escape(c))
            continue;
        if (c >= 0x80) {
            // Valid UTF-8 is copied; any other byte is written as a lone low surrogate.
            if (const std::size_t length = utf8_sequence_length(text, i); length > 0) {
                i += length - 1;
                continue;
            }
        }
        out.append(text, plain, i - plain);
        plain = i + 1;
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
            append_escape(out, c >= 0x80 ? "\\udc" : "\\u00", c);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

std::string json_number(double value) {
    if (!std::isfinite(value))
        return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    std::string out = buf;
    for (char& c : out)
        if (c == ',')
            c = '.';
    if (out.find_first_of(".eE") == std::string::npos)
        out += ".0";
    return out;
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

const std::string& JsonLinesWriter::json_of(const std::string* text) {
    for (const auto& [key, json] : json_texts_)
        if (key == text)
            return json;
    std::string json;
    append_json_string(json, text ? std::string_view(*text) : std::string_view());
    return json_texts_.emplace_back(text, std::move(json)).second;
}

JsonLinesWriter::SizeText& JsonLinesWriter::size_entry(std::uint64_t size) {
    if (size_texts_.empty())
        size_texts_.resize(256);
    SizeText& slot = size_texts_[(size ^ (size >> 8) ^ (size >> 16)) & 255];
    if (!slot.made || slot.size != size) {
        slot.size = size;
        slot.made = true;
        // `size`,"size_str":"`text`","status":
        char digits[24];
        slot.json.assign(digits, put_uint(digits, size));
        slot.json += ",\"size_str\":\"";
        slot.json += format_size_str(size); // digits, '.', ',', spaces, letters: no escape
        slot.json += "\",\"status\":";
        slot.tail_generation = 0; // line_end is made again
    }
    return slot;
}

std::size_t JsonLinesWriter::prepare_item(const CompactItem& item) {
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

char* JsonLinesWriter::put_id(char* p, std::int64_t id) {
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

char* JsonLinesWriter::put_item(char* p, const CompactItem& item) {
    p = put_literal(p, "{\"kind\":\"CARVED_ITEM\",\"record\":{\"id\":");
    p = put_id(p, item.id);
    p = put_text(p, ext_part_);
    p = put_uint(p, item.offset);
    p = put_literal(p, ",\"offset_hex\":\"");
    p = put_offset_hex(p, item.offset);
    return put_text(p, *line_end_);
}

namespace {

// The keys an item has after its eight when a file system told more of it: ,"name":… and
// ,"runs":[{"offset":…,"length":…},…], each only when known.
void append_place(std::string& out, const ItemPlace& place) {
    if (!place.name.empty()) {
        out += ",\"name\":";
        append_json_string(out, place.name);
    }
    if (!place.runs.empty()) {
        out += ",\"runs\":[";
        for (std::size_t i = 0; i < place.runs.size(); ++i) {
            out += i ? ",{\"offset\":" : "{\"offset\":";
            append_uint(out, place.runs[i].offset);
            out += ",\"length\":";
            append_uint(out, place.runs[i].length);
            out += '}';
        }
        out += ']';
    }
}

} // namespace

void JsonLinesWriter::append_item(std::string& out, const CompactItem& item) {
    if (item.place && (!item.place->name.empty() || !item.place->runs.empty())) {
        // The eight keys as any item has them, then the place's before the record's end.
        const CompactItem plain{item.id,  item.offset, item.size,
                                item.ext, item.status, item.source};
        append_item(out, plain);
        out.resize(out.size() - 3); // "}}\n"
        append_place(out, *item.place);
        out += "}}\n";
        return;
    }
    const std::size_t bound = prepare_item(item);
    char line[512];
    if (bound <= sizeof line) {
        out.append(line, static_cast<std::size_t>(put_item(line, item) - line));
        return;
    }
    // Long texts (a long source path): the line is put together in its own buffer.
    std::string long_line(bound, '\0');
    long_line.resize(static_cast<std::size_t>(put_item(long_line.data(), item) - long_line.data()));
    out.append(long_line);
}

void JsonLinesWriter::append(OutputBytes& out, std::span<const WorkerMessage> messages) {
    // Room for all the lines at once, when the first message is an item: the items of a batch
    // share their texts, so the first one's bound holds for the others too.
    if (!messages.empty())
        if (const CompactItem* first = messages.front().compact_item())
            out.room(messages.size() * prepare_item(*first));
    for (const WorkerMessage& m : messages) {
        if (const CompactItem* item = m.compact_item(); item && !item->place) {
            const std::size_t bound = prepare_item(*item);
            out.commit(put_item(out.room(bound), *item));
        } else {
            scratch_.clear();
            append(scratch_, m);
            out.append(scratch_);
        }
    }
}

void JsonLinesWriter::append(std::string& out, const WorkerMessage& m) {
    if (const CompactItem* item = m.compact_item()) {
        append_item(out, *item);
        return;
    }
    if (m.kind == MessageKind::CARVED_ITEM) {
        // A whole record (made by hand, or read back from a line): its texts are interned, so
        // that it is written by the same writer as a scan's items, from its numbers.
        const CarvedItemRecord r = m.item();
        CompactItem item{r.id,
                         r.offset_dec,
                         r.size_bytes,
                         &intern_text(r.ext),
                         &intern_text(r.status),
                         &intern_text(r.source)};
        if (!r.name.empty() || !r.runs.empty())
            item.place = std::make_shared<const ItemPlace>(ItemPlace{r.name, r.modified, r.runs});
        append_item(out, item);
        return;
    }
    append_other(out, m); // a handful per scan
    out.push_back('\n');
}

void JsonLinesWriter::append_other(std::string& out, const WorkerMessage& m) {
    out += "{\"kind\":\"";
    out += kind_name(m.kind);
    out += '"';
    switch (m.kind) {
    case MessageKind::STATUS:
    case MessageKind::ERROR:
        out += ",\"text\":";
        append_json_string(out, m.text());
        if (const ScanStartRecord* start = m.scan_start_record()) {
            if (start->source_size) {
                out += ",\"source_size\":";
                append_uint(out, *start->source_size);
            }
            if (start->region_start) {
                out += ",\"region\":[";
                append_uint(out, *start->region_start);
                out += ',';
                if (start->region_end)
                    append_uint(out, *start->region_end);
                else
                    out += "null";
                out += ']';
            }
        }
        break;
    case MessageKind::CARVED_ITEM:
        break; // written by append_item
    case MessageKind::PROGRESS: {
        const ProgressRecord& p = m.progress_record();
        out += ",\"current_offset\":";
        append_uint(out, p.current_offset);
        out += ",\"total_bytes\":";
        append_uint(out, p.total_bytes);
        out += ",\"percentage\":" + json_number(p.percentage);
        out += ",\"speed_mbps\":" + json_number(p.speed_mbps);
        out += ",\"count\":";
        append_int(out, p.count);
        break;
    }
    case MessageKind::FINISHED: {
        const FinishRecord& f = m.finish_record();
        out += ",\"count\":";
        append_int(out, f.count);
        out += ",\"elapsed\":" + json_number(f.elapsed);
        out += ",\"scanned_bytes\":";
        append_uint(out, f.scanned_bytes);
        // Only a source with unreadable sectors has this fourth key.
        if (f.unreadable_bytes > 0) {
            out += ",\"unreadable_bytes\":";
            append_uint(out, f.unreadable_bytes);
        }
        break;
    }
    case MessageKind::PREVIEW_READY: {
        const PreviewRecord& p = m.preview_record();
        out += ",\"item_id\":";
        append_int(out, p.item_id);
        out += ",\"success\":";
        out += p.success ? "true" : "false";
        out += ",\"message\":";
        append_json_string(out, p.message);
        out += ",\"ext\":";
        append_json_string(out, p.ext);
        out += ",\"offset\":";
        append_uint(out, p.offset);
        out += ",\"width\":";
        append_int(out, p.image.width);
        out += ",\"height\":";
        append_int(out, p.image.height);
        break;
    }
    }
    out += '}';
}

std::string message_json(const WorkerMessage& message) {
    JsonLinesWriter writer;
    std::string out;
    writer.append(out, message);
    out.pop_back(); // the newline
    return out;
}

} // namespace reelsift::interchange
