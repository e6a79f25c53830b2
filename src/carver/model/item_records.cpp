#include "carver/model/item_records.h"

#include <algorithm>
#include <cstdio>

#include "carver/model/number_text.h"

namespace reelsift {

std::string format_offset_hex(std::uint64_t offset) {
    char digits[24];
    return std::string(digits, put_offset_hex(digits, offset));
}

std::string format_thousands(std::uint64_t value) {
    char digits[24];
    const int n = static_cast<int>(put_uint(digits, value) - digits);
    std::string out;
    out.reserve(static_cast<std::size_t>(n + n / 3));
    for (int i = 0; i < n; ++i) {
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
        append_uint(mb, hundredths / 100);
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

namespace reelsift {

std::vector<ByteRun> CarvedItemRecord::byte_runs() const {
    if (!runs.empty())
        return runs;
    return {ByteRun{offset_dec, size_bytes}};
}

} // namespace reelsift
