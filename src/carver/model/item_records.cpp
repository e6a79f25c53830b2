#include "carver/model/item_records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace reelsift {

SignatureTable::SignatureTable(std::vector<Slot> slots) : slots_(std::move(slots)) {}

const SignatureEntry* SignatureTable::find(std::string_view key) const {
    for (const auto& slot : slots_)
        if (slot.key == key)
            return &slot.entry;
    return nullptr;
}

const SignatureEntry& SignatureTable::at(std::string_view key) const {
    if (const auto* entry = find(key))
        return *entry;
    throw std::out_of_range("no signature for " + std::string(key));
}

std::vector<std::string> SignatureTable::keys() const {
    std::vector<std::string> out;
    for (const auto& slot : slots_)
        out.push_back(slot.key);
    return out;
}

std::vector<std::string> SignatureTable::sorted_keys() const {
    auto out = keys();
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

SignatureTable* build_table() {
    using S = SignatureTable::Slot;
    std::vector<S> slots;
    slots.push_back(S{".mp4",
                      {"MP4 Video",
                       {"ftyp", "moov", "mdat"},
                       4,
                       std::nullopt,
                       "MPEG-4 Part 14 Video",
                       &kMp4Format}});
    slots.push_back(S{".avi",
                      {"AVI Video",
                       {"RIFF"},
                       0,
                       std::string("AVI "),
                       "Audio Video Interleave (RIFF)",
                       &kAviFormat}});
    slots.push_back(S{".mkv",
                      {"Matroska / WebM",
                       {bytes({0x1A, 0x45, 0xDF, 0xA3})},
                       0,
                       std::nullopt,
                       "Matroska Multimedia Container",
                       &kMatroskaFormat}});
    slots.push_back(S{".mov",
                      {"QuickTime Movie",
                       {"ftypqt", "moov", "free", "wide"},
                       4,
                       std::nullopt,
                       "Apple QuickTime Movie",
                       &kMp4Format}});
    slots.push_back(S{".wmv",
                      {"Windows Media Video",
                       {bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11})},
                       0,
                       std::nullopt,
                       "Windows Media Video / ASF",
                       &kAsfFormat}});
    slots.push_back(S{".flv",
                      {"Flash Video",
                       {bytes({0x46, 0x4C, 0x56, 0x01})},
                       0,
                       std::nullopt,
                       "Adobe Flash Video",
                       &kFlvFormat}});
    slots.push_back(S{".3gp",
                      {"3GPP Mobile Video",
                       {"ftyp3gp", "ftyp3g2"},
                       4,
                       std::nullopt,
                       "3GPP Multimedia File",
                       &kMp4Format}});
    slots.push_back(S{".mpg",
                      {"MPEG Video",
                       {bytes({0x00, 0x00, 0x01, 0xBA}), bytes({0x00, 0x00, 0x01, 0xB3})},
                       0,
                       std::nullopt,
                       "MPEG-1 / MPEG-2 Video Stream",
                       &kMpegPsFormat}});
    slots.push_back(S{".ts",
                      {"MPEG Transport Stream",
                       {bytes({0x47})},
                       0,
                       std::nullopt,
                       "MPEG Transport Stream Packet",
                       &kMpegTsFormat}});
    return new SignatureTable(std::move(slots));
}

} // namespace

const SignatureTable& video_signatures() {
    static const SignatureTable* table = build_table();
    return *table;
}

std::string format_offset_hex(std::uint64_t offset) {
    // "0x" and at least ten upper-case digits, without printf: one call per found item.
    char digits[16];
    int n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[offset & 15];
        offset >>= 4;
    } while (offset);
    std::string out = "0x";
    out.append(n < 10 ? static_cast<std::size_t>(10 - n) : 0, '0');
    while (n)
        out.push_back(digits[--n]);
    return out;
}

std::string format_thousands(std::uint64_t value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    std::string out;
    out.reserve(static_cast<std::size_t>(n + n / 3));
    for (int i = n; i-- > 0;) {
        out.push_back(digits[i]);
        if (i > 0 && i % 3 == 0)
            out.push_back(',');
    }
    return out;
}

std::string format_fixed(double value, int decimals) {
    // snprintf follows the C locale's decimal point, which is "." unless someone called
    // setlocale; replace a "," so a user locale can never leak into the texts.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    std::string out = buf;
    std::replace(out.begin(), out.end(), ',', '.');
    return out;
}

std::string format_size_str(std::uint64_t size_bytes) {
    std::string mb;
    mb.reserve(48);
    if (size_bytes < (1ULL << 53)) {
        // size / 2^20 is exact as a double here, so its two-decimal text is the exact
        // quotient rounded to nearest, ties to even, as printf gives it: in whole numbers.
        const std::uint64_t whole = size_bytes >> 20;
        const std::uint64_t scaled = (size_bytes & 0xFFFFF) * 100; // below 100 × 2^20
        std::uint64_t hundredths = whole * 100 + (scaled >> 20);
        const std::uint64_t rest = scaled & 0xFFFFF;
        if (rest > 0x80000 || (rest == 0x80000 && (hundredths & 1)))
            ++hundredths;
        mb = std::to_string(hundredths / 100);
        mb.push_back('.');
        mb.push_back(static_cast<char>('0' + hundredths % 100 / 10));
        mb.push_back(static_cast<char>('0' + hundredths % 10));
    } else {
        mb = format_fixed(static_cast<double>(size_bytes) / 1048576.0, 2);
    }
    mb += " MB (";
    mb += format_thousands(size_bytes);
    mb += " B)";
    return mb;
}

CarvedVideoItem::CarvedVideoItem(std::int64_t item_id_, std::string extension_,
                                 std::uint64_t offset_, std::uint64_t estimated_size_,
                                 std::string source_path_, std::string status_)
    : item_id(item_id_), extension(std::move(extension_)), offset(offset_),
      offset_hex(format_offset_hex(offset_)), estimated_size(estimated_size_),
      size_mb(static_cast<double>(estimated_size_) / 1048576.0),
      source_path(std::move(source_path_)), status(std::move(status_)) {}

CarvedItemRecord CarvedVideoItem::to_dict() const {
    return CarvedItemRecord{item_id,    extension,      offset,
                            offset_hex, estimated_size, format_size_str(estimated_size),
                            status,     source_path};
}

} // namespace reelsift
