// The scan's table: "{id:>8}  {EXT:<6}{offset_hex:<16}{size_str}" under a heading line.
#include "cli.h"
#include "interchange/text.h"

namespace reelsift::cli {

namespace {

void pad_to(std::string& out, std::size_t start, std::size_t width) {
    // Width counts bytes; every text in the table is ASCII.
    if (out.size() - start < width)
        out.append(width - (out.size() - start), ' ');
}

// The one row writer.
void put_row(std::string& out, std::int64_t id, std::string_view ext, std::uint64_t offset,
             std::string_view size_text) {
    char digits[24];
    const std::size_t id_length =
        static_cast<std::size_t>(interchange::put_int(digits, id) - digits);
    if (id_length < 8)
        out.append(8 - id_length, ' ');
    out.append(digits, id_length);
    out += "  ";
    const std::size_t ext_start = out.size();
    for (const char c : ext)
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    pad_to(out, ext_start, 6);
    const std::size_t hex_start = out.size();
    out.append(digits, interchange::put_offset_hex(digits, offset));
    pad_to(out, hex_start, 16);
    out += size_text;
    out += '\n';
}

} // namespace

std::string table_header() {
    return "      ID  EXT   OFFSET          SIZE\n";
}

std::string table_row(const CarvedItemRecord& r) {
    std::string out;
    put_row(out, r.id, r.ext, r.offset_dec, r.size_str);
    return out;
}

std::string_view ScanTable::size_text(std::uint64_t size) {
    if (size_texts_.empty())
        size_texts_.resize(256);
    auto& [cached, text] = size_texts_[(size ^ (size >> 8) ^ (size >> 16)) & 255];
    if (text.empty() || cached != size) {
        cached = size;
        text = format_size_str(size);
    }
    return text;
}

void ScanTable::append_row(std::string& out, const WorkerMessage& m) {
    if (!header_done_) {
        out += table_header();
        header_done_ = true;
    }
    if (const CompactItem* item = m.compact_item()) {
        static const std::string none;
        put_row(out, item->id, item->ext ? *item->ext : none, item->offset, size_text(item->size));
        return;
    }
    const CarvedItemRecord r = m.item();
    put_row(out, r.id, r.ext, r.offset_dec, r.size_str);
}

} // namespace reelsift::cli
