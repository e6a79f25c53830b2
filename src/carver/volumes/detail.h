// Small helpers the readers share: little-endian fields, exact reads, names and times.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "carver/volumes/file_system.h"

namespace reelsift::volumes::detail {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | (std::uint64_t(le32(p + 4)) << 32);
}

// Exactly `length` bytes at `offset`, or Damage when the source ends first or the range lies
// outside [limit_from, limit_to).
std::vector<std::uint8_t> read_exact(ByteSource& source, std::uint64_t offset, std::size_t length,
                                     std::uint64_t limit_from, std::uint64_t limit_to);

// The blocks of a 32-bit FAT (FAT32, exFAT) read so far, by their number.
using FatBlockCache = std::unordered_map<std::uint64_t, std::vector<std::uint8_t>>;
// The 32-bit FAT entry of cluster `c`, read through `cache` in 64 KiB blocks of the FAT at
// `fat_offset` (`fat_bytes` long; a few dozen blocks kept), so a chain walk reads each block
// once. Nothing when the block read holds no whole entry for `c`; Damage as read_exact.
std::optional<std::uint32_t> fat32_entry(FatBlockCache& cache, ByteSource& source,
                                         std::uint64_t fat_offset, std::uint64_t fat_bytes,
                                         std::uint64_t c, std::uint64_t limit_from,
                                         std::uint64_t limit_to);

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD. Stops at a NUL.
std::string utf16_to_utf8(const std::uint16_t* units, std::size_t count);
// Replaces '/', '\\' and control characters by '_'; true when it had to.
bool clean_name(std::string& name);

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// A FAT date and time (local time, 2-second steps) plus hundredths; nullopt when invalid.
std::optional<Timestamp> fat_time(std::uint16_t date, std::uint16_t time, unsigned hundredths = 0);
// An NTFS time (100 ns units since 1601-01-01 UTC); nullopt for 0.
std::optional<Timestamp> ntfs_time(std::uint64_t value);

// "0x" and at least ten upper-case hexadecimal digits.
std::string hex_offset(std::uint64_t offset);

} // namespace reelsift::volumes::detail
