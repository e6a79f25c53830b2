/*
 * Gives the file-system readers checked reads, name conversion, time conversion and cached FAT
 * lookups. Structures that lie outside the volume or cannot be read in full raise Damage, while
 * invalid times and cut-off FAT entries give an empty optional, so a caller can skip one bad field
 * without giving up the volume. fat32_entry() gets its blocks through read_exact() and so raises
 * the same errors.
 */
#include "carver/volumes/detail.h"

#include <algorithm>
#include <cstdio>

#include "carver/model/number_text.h"

namespace reelsift::volumes::detail {

std::vector<std::uint8_t> read_exact(ByteSource& source, std::uint64_t offset, std::size_t length,
                                     std::uint64_t limit_from, std::uint64_t limit_to) {
    // The order matters: once offset is known to be at most limit_to, the subtraction cannot wrap,
    // whereas offset + length could overflow and pass. The check also comes before the allocation,
    // so a corrupt length is refused first.
    if (offset < limit_from || offset > limit_to || length > limit_to - offset)
        throw Damage("estructura fuera del volumen");
    std::vector<std::uint8_t> out(length);
    if (length != 0 && source.read(offset, out.data(), length) != length)
        throw Damage("lectura incompleta del origen");
    return out;
}

namespace {

// Encodes one code point in one to four bytes, by range: 0xE9 becomes C3 A9. Surrogates are not
// checked here; utf16_to_utf8() replaces them beforehand.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string utf16_to_utf8(const std::uint16_t* units, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t u = units[i];
        if (u == 0)
            break;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            // Each half of the pair adds ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The extra increment then skips the low half.
            put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u < 0xE000) {
            put_utf8(out, 0xFFFD);
        } else {
            put_utf8(out, u);
        }
    }
    return out;
}

bool clean_name(std::string& name) {
    bool changed = false;
    for (char& c : name) {
        // The unsigned copy matters where char is signed: UTF-8 bytes from 0x80 up would be
        // negative, pass the test below 0x20 and be replaced.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) {
            c = '_';
            changed = true;
        }
    }
    return changed;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of the year, and groups them in
    // eras of 400 years, or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080; 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<Timestamp> fat_time(std::uint16_t date, std::uint16_t time, unsigned hundredths) {
    const unsigned day = date & 0x1F, month = (date >> 5) & 0x0F, year = 1980 + (date >> 9);
    const unsigned sec = (time & 0x1F) * 2, minute = (time >> 5) & 0x3F, hour = time >> 11;
    // The packed fields can hold more than a clock allows, for example 31 * 2 = 62 seconds, so
    // each is checked before use.
    if (date == 0 || day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || sec > 59 ||
        hundredths > 199)
        return std::nullopt;
    Timestamp t;
    // Hundredths run to 199 because the packed seconds are even. A value of 150 adds one whole
    // second here and leaves 500000000 nanoseconds below.
    t.seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + sec +
                hundredths / 100;
    t.nanoseconds = (hundredths % 100) * 10'000'000u;
    return t;
}

std::optional<Timestamp> ntfs_time(std::uint64_t value) {
    if (value == 0)
        return std::nullopt;
    constexpr std::int64_t kEpochDiff = 11644473600; // seconds from 1601 to 1970
    Timestamp t;
    // Times before 1970 give negative seconds, while the nanoseconds still count forward from that
    // second.
    t.seconds = static_cast<std::int64_t>(value / 10'000'000) - kEpochDiff;
    t.nanoseconds = static_cast<std::uint32_t>(value % 10'000'000) * 100;
    t.utc = true;
    return t;
}

std::optional<std::uint32_t> fat32_entry(FatBlockCache& cache, ByteSource& source,
                                         std::uint64_t fat_offset, std::uint64_t fat_bytes,
                                         std::uint64_t c, std::uint64_t limit_from,
                                         std::uint64_t limit_to) {
    constexpr std::uint64_t kBlock = 65536;
    // A block holds 16384 entries of four bytes. Cluster 20000 is at byte 80000, which is block 1,
    // byte 14464.
    const std::uint64_t block = c * 4 / kBlock;
    auto it = cache.find(block);
    if (it == cache.end()) {
        // Drops the whole cache once it holds more than 64 blocks, which bounds memory to about 4
        // MiB without tracking use.
        if (cache.size() > 64)
            cache.clear();
        const std::uint64_t at = block * kBlock;
        const std::size_t n = static_cast<std::size_t>(std::min(kBlock, fat_bytes - at));
        it = cache.emplace(block, read_exact(source, fat_offset + at, n, limit_from, limit_to))
                 .first;
    }
    const std::size_t at = static_cast<std::size_t>(c * 4 % kBlock);
    // The last block can be shorter than 64 KiB and end inside an entry.
    if (at + 3 >= it->second.size())
        return std::nullopt;
    // Returned unmasked: in FAT32 the top four bits are reserved, so they are left for the caller
    // to remove.
    return le32(&it->second[at]);
}

std::string hex_offset(std::uint64_t offset) {
    char text[24];
    return std::string(text, put_offset_hex(text, offset));
}

} // namespace reelsift::volumes::detail
