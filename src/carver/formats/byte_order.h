// Integer fields of container headers, and the one read helper the header estimators share.
#pragma once

#include <cstdint>

#include "sector_reader.h"

namespace reelsift::formats {

inline std::uint64_t be(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

inline std::uint64_t le(const std::uint8_t* b, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

inline Bytes read_at(SectorAlignedReader& reader, std::uint64_t at, std::int64_t n) {
    reader.seek(static_cast<std::int64_t>(at));
    return reader.read(n);
}

} // namespace reelsift::formats
