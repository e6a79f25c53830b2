/*
 * Holds the table of video signatures and the text formatting for carved results. The table is
 * built on the first call to video_signatures() and shared by later callers, who look entries up
 * by extension key such as ".mp4" or list the keys. Each slot pairs such a key with names, magic
 * patterns, a position and a pointer to a format description. CarvedVideoItem uses the formatters
 * further down to turn its raw offset and size into text, and to_dict() copies the result into a
 * plain record.
 */
#include "signatures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace reelsift {

SignatureTable::SignatureTable(std::vector<Slot> slots) : slots_(std::move(slots)) {}

// Scans the slots in insertion order, so the first slot wins if a key is repeated. The pointer
// refers to storage inside the table and is valid only as long as the table is; an unknown key
// gives null. The match is exact, so ".MP4" or "mp4" finds nothing.
const SignatureEntry* SignatureTable::find(std::string_view key) const {
    for (const auto& slot : slots_)
        if (slot.key == key)
            return &slot.entry;
    return nullptr;
}

// For keys that must exist: builds on find() but turns its null into std::out_of_range.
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

// Sorts a copy, leaving the slots in the insertion order that keys() reports.
std::vector<std::string> SignatureTable::sorted_keys() const {
    auto out = keys();
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Builds the string from a range instead of a C string, so zero bytes are kept; the MPEG patterns
// start with two of them and would otherwise come out empty.
std::string bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

SignatureTable* build_table() {
    using S = SignatureTable::Slot;
    std::vector<S> slots;
    // The 4 fits the layout of MP4 boxes, where a four-byte length comes before the type, so
    // "ftyp" stands at byte 4 of the file.
    slots.push_back(S{".mp4",
                      {"MP4 Video",
                       {"ftyp", "moov", "mdat"},
                       4,
                       std::nullopt,
                       "MPEG-4 Part 14 Video",
                       &kMp4Format}});
    // RIFF is a container shared with other formats such as WAV, so the entry also carries the
    // form type "AVI ", which tells video apart.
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
    // These patterns overlap with ".mp4": "moov" is in both lists, and a header with "ftypqt" also
    // fits the shorter "ftyp". A match on one entry therefore does not rule out the other.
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
    // A single sync byte is a weak pattern: about one in 256 random bytes equals 0x47, so a match
    // on its own says little.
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
    // Initialised once, even with several threads calling. The table is not deleted, so references
    // to it stay valid during static destruction at exit.
    static const SignatureTable* table = build_table();
    return *table;
}

std::string format_offset_hex(std::uint64_t offset) {
    char buf[32];
    // Pads to ten digits and widens for larger offsets: 1048576 gives "0x0000100000". The longest
    // result, 16 digits with prefix and terminator, takes 19 bytes of the buffer.
    std::snprintf(buf, sizeof buf, "0x%010llX", static_cast<unsigned long long>(offset));
    return buf;
}

std::string format_thousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in wherever the digits still to be written form whole groups of three. For
        // 1234567 (n = 7) that is at i = 1 and i = 4, giving "1,234,567"; the i > 0 test stops
        // "123" from becoming ",123".
        if (i > 0 && (n - i) % 3 == 0)
            out.push_back(',');
        out.push_back(digits[i]);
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

// Gives a rounded and an exact size together: 1572864 becomes "1.50 MB (1,572,864 B)". The MB here
// is 1048576 bytes.
std::string format_size_str(std::uint64_t size_bytes) {
    return format_fixed(static_cast<double>(size_bytes) / 1048576.0, 2) + " MB (" +
           format_thousands(size_bytes) + " B)";
}

// The derived fields are computed from the constructor parameters, not from other members, so the
// order in which members are declared does not matter. offset_hex and size_mb are snapshots: code
// that changes offset or estimated_size later has to update them too.
CarvedVideoItem::CarvedVideoItem(std::int64_t item_id_, std::string extension_,
                                 std::uint64_t offset_, std::uint64_t estimated_size_,
                                 std::string source_path_, std::string status_)
    : item_id(item_id_), extension(std::move(extension_)), offset(offset_),
      offset_hex(format_offset_hex(offset_)), estimated_size(estimated_size_),
      size_mb(static_cast<double>(estimated_size_) / 1048576.0),
      source_path(std::move(source_path_)), status(std::move(status_)) {}

CarvedItemRecord CarvedVideoItem::to_dict() const {
    // The size text is formatted afresh from estimated_size, while offset_hex is copied as stored.
    return CarvedItemRecord{item_id,    extension,      offset,
                            offset_hex, estimated_size, format_size_str(estimated_size),
                            status,     source_path};
}

} // namespace reelsift
