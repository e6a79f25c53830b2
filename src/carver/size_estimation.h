// Size estimates read from a container's header. None of them fails: a header that cannot be
// read or holds implausible values gives the format's default.
#pragma once

#include <cstdint>
#include <string_view>

#include "sector_reader.h"

namespace reelsift {

inline constexpr std::uint64_t kDefaultEstimate = 15728640;    // 15 MiB: MKV, MPG, TS, others
inline constexpr std::uint64_t kAviDefaultEstimate = 10485760; // 10 MiB
inline constexpr std::uint64_t kWmvDefaultEstimate = 20971520; // 20 MiB
inline constexpr std::uint64_t kFlvDefaultEstimate = 8388608;  // 8 MiB

std::uint64_t estimate_avi_size(SectorAlignedReader& reader, std::uint64_t start) noexcept;
std::uint64_t estimate_mp4_size(SectorAlignedReader& reader, std::uint64_t start) noexcept;
std::uint64_t estimate_wmv_size(SectorAlignedReader& reader, std::uint64_t start) noexcept;
std::uint64_t estimate_flv_size(SectorAlignedReader& reader, std::uint64_t start) noexcept;
// Routes by extension key to one of the above, or the 15 MiB default without reading.
std::uint64_t estimate_generic_size(SectorAlignedReader& reader, std::uint64_t start,
                                    std::string_view ext) noexcept;

} // namespace reelsift
