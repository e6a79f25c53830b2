// Sizes of found videos. The header estimates (the default) read a size from the container's
// header and never fail: a header that cannot be read or holds implausible values gives the
// format's default. The exact extent walks the whole structure. Each format's code lives in
// formats/, and both routers go through the signature table's rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "carver/formats/format_unit.h"
#include "carver/io/byte_source.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

// Routes by extension key to the estimator of its table row; without reading, the row's fallback
// size where it has no estimator, and the 15 MiB default for a key not in the table.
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
