// Whole numbers and offsets written straight into a buffer: the one writer of the texts of
// item records, the command line's table and the interchange formats.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace reelsift {

// Numbers written at `p`, each returning the end: inline, since a scan's output writes a
// few for every item.
namespace detail {

// "00" to "99": two decimal digits at a time.
inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// The four digits of `value` < 10,000, with leading zeros.
inline void put4(char* p, std::uint32_t value) {
    std::memcpy(p, kDecimalPairs + 2 * (value / 100), 2);
    std::memcpy(p + 2, kDecimalPairs + 2 * (value % 100), 2);
}

// The eight digits of `value` < 100,000,000, with leading zeros.
inline char* put8(char* p, std::uint32_t value) {
    put4(p, value / 10000);
    put4(p + 4, value % 10000);
    return p + 8;
}

// `value` < 100,000,000 in decimal, without leading zeros.
inline char* put_below_1e8(char* p, std::uint32_t value) {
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
    p = detail::put_below_1e8(p, value / 10000); // 1 to 4 digits
    put4(p, value % 10000);
    return p + 4;
}

// "00" to "FF": two upper-case hexadecimal digits at a time.
inline constexpr auto kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 512> pairs{};
    for (int i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

} // namespace detail

// `value` in decimal at `p` (at most 20 bytes), eight digits at a time in 32-bit arithmetic,
// each four as two pairs from a table.
inline char* put_uint(char* p, std::uint64_t value) {
    constexpr std::uint64_t k1e8 = 100000000;
    if (value < k1e8)
        return detail::put_below_1e8(p, static_cast<std::uint32_t>(value));
    if (value < k1e8 * k1e8) {
        p = detail::put_below_1e8(p, static_cast<std::uint32_t>(value / k1e8));
        return detail::put8(p, static_cast<std::uint32_t>(value % k1e8));
    }
    p = detail::put_below_1e8(p, static_cast<std::uint32_t>(value / (k1e8 * k1e8))); // at most 1844
    p = detail::put8(p, static_cast<std::uint32_t>(value / k1e8 % k1e8));
    return detail::put8(p, static_cast<std::uint32_t>(value % k1e8));
}

inline char* put_int(char* p, std::int64_t value) {
    if (value >= 0)
        return put_uint(p, static_cast<std::uint64_t>(value));
    *p++ = '-';
    return put_uint(p, 0 - static_cast<std::uint64_t>(value));
}

// "0x" and at least ten upper-case hexadecimal digits, the offset text of an item.
inline char* put_offset_hex(char* p, std::uint64_t offset) {
    const int n = std::max(10, static_cast<int>(std::bit_width(offset) + 3) / 4);
    *p++ = '0';
    *p++ = 'x';
    char* const end = p + n;
    char* q = end;
    // The digits two at a time from the last one; an odd first one alone.
    for (int pairs = n / 2; pairs > 0; --pairs, offset >>= 8) {
        q -= 2;
        std::memcpy(q, detail::kHexPairs.data() + 2 * (offset & 0xFF), 2);
    }
    if (n % 2 != 0)
        q[-1] = detail::kHexPairs[2 * (offset & 0xF) + 1];
    return end;
}

inline void append_uint(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, put_uint(digits, value));
}

inline void append_int(std::string& out, std::int64_t value) {
    char digits[24];
    out.append(digits, put_int(digits, value));
}

} // namespace reelsift
