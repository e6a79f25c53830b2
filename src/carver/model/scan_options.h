// The choices of one scan: how it sizes what it finds and which part of the source it reads.
#pragma once

#include <cstdint>
#include <optional>

namespace reelsift {

// How a scan sizes what it finds: `header` reads a size from the container's header (the
// default); `exact` walks the whole structure.
enum class SizeMode { header, exact };

// A part of the source to scan: chunks start at `offset`, `offset` + 2,031,616, ... as long as
// they start before `offset` + `length` (no length: up to the end of the source). The last chunk
// reads on past the region's end as every chunk does, and the size estimates read wherever the
// header says, so a region that starts on the chunk grid finds exactly what a whole scan finds
// in those chunks.
struct ScanRegion {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;

    bool whole() const { return offset == 0 && !length; }
    std::uint64_t end() const; // offset + length, saturated; the largest offset without one
};

// Which bytes a scan reads: `all` the source's, byte for byte (the default); `free` only the
// free clusters of the file systems found on it, as one stream, and whatever lies outside them.
enum class SpaceMode { all, free };

// The choices of one scan.
struct ScanOptions {
    SizeMode sizes = SizeMode::header;
    ScanRegion region;
    SpaceMode space = SpaceMode::all;
    // With exact sizes: whether a video whose units stop is looked for in other clusters.
    bool reassemble = true;
};

} // namespace reelsift
