// What the formats' header estimates read from.
#pragma once

#include <cstdint>
#include <span>

#include "carver/io/sector_reader.h"

namespace reelsift {

// What a header estimate reads from: the chunk in hand where the bytes lie in it, costing no
// system call, and the source's reader only for the rest (in raw mode the reader reads whole
// sectors). Made from a reader alone, everything is read through the reader. A view: the chunk
// and the reader must outlive it.
class EstimateSource {
public:
    EstimateSource(SectorAlignedReader& reader) : reader_(&reader) {} // NOLINT: implicit
    EstimateSource(SectorAlignedReader& reader, std::span<const std::uint8_t> chunk,
                   std::uint64_t chunk_offset)
        : reader_(&reader), chunk_(chunk), chunk_offset_(chunk_offset) {}

    // Up to `size` bytes at `at`, as the reader would give them after a seek to `at`: fewer at
    // the source's end. Throws what the reader throws.
    Bytes read(std::uint64_t at, std::size_t size) const;

private:
    SectorAlignedReader* reader_;
    std::span<const std::uint8_t> chunk_;
    std::uint64_t chunk_offset_ = 0;
};

} // namespace reelsift
