// Integer fields of container headers.
#pragma once

#include <cstdint>

namespace reelsift::formats {

// The first byte ends up highest: 01 02 gives 258. With n above 8 the leading bytes shift out.
inline std::uint64_t be(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

inline std::uint64_t le(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    // Last byte first, so 01 02 gives 513.
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

} // namespace reelsift::formats
