// Sizes of found videos. The header estimates (the default) read a size from the container's
// header and never fail: a header that cannot be read or holds implausible values gives the
// format's default. The exact extent walks the whole structure. Each format's code lives in
// formats/, and both routers go through the signature table's rows.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "carver/formats/format_unit.h"
#include "carver/io/sector_reader.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

inline constexpr std::uint64_t kDefaultEstimate = 15728640;    // 15 MiB: MKV, MPG, TS, others
inline constexpr std::uint64_t kAviDefaultEstimate = 10485760; // 10 MiB
inline constexpr std::uint64_t kWmvDefaultEstimate = 20971520; // 20 MiB
inline constexpr std::uint64_t kFlvDefaultEstimate = 8388608;  // 8 MiB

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

std::uint64_t estimate_avi_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_mp4_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_wmv_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_flv_size(const EstimateSource& source, std::uint64_t start) noexcept;
// Routes by extension key to the estimator of its table row, or the 15 MiB default without
// reading (no estimator, or a key not in the table).
std::uint64_t estimate_generic_size(const EstimateSource& source, std::uint64_t start,
                                    std::string_view ext) noexcept;

// The structure walk of the key's table row from `start`; End::none for a key without one.
WalkResult walk_structure(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept;

// The exact extent of a hit: the walk's result, or, where no structure was found, the header
// estimate cut at the source's end (End::none). Never fails.
WalkResult exact_extent(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept;

// The record's status of an exact extent: "Completo" or "Truncado".
const char* exact_status(const WalkResult& extent);

} // namespace reelsift
