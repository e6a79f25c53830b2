// A run of bytes of a source: its offset and length. An item's bytes are a list of them.
#pragma once

#include <cstdint>

namespace reelsift {

struct ByteRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRun&) const = default;
};

} // namespace reelsift
