/*
 * Finds the key's row in the signature table and calls that format's own functions through
 * pointers; the exact extent tries the walk first and the header estimate second.
 */
#include "carver/scan/size_estimation.h"

#include <algorithm>

#include "carver/formats/registry.h"

namespace reelsift {

namespace {

// Null for a key outside the table, so callers test the result before using it.
const FormatUnit* unit_of(std::string_view ext) {
    const SignatureEntry* entry = video_signatures().find(ext);
    return entry ? entry->unit : nullptr;
}

} // namespace

std::uint64_t estimate_generic_size(const EstimateSource& source, std::uint64_t start,
                                    std::string_view ext) noexcept {
    const FormatUnit* unit = unit_of(ext);
    if (!unit)
        return kDefaultEstimate;
    return unit->estimate ? unit->estimate(source, start) : unit->fallback_size;
}

WalkResult walk_structure(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept {
    const FormatUnit* unit = unit_of(ext);
    if (!unit || !unit->walk)
        return WalkResult{WalkResult::End::none, start, 0, 0, 0};
    return unit->walk(reader, start);
}

WalkResult exact_extent(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept {
    WalkResult extent = walk_structure(reader, start, ext);
    // A structure walked to zero bytes also falls through to the estimate.
    if (extent.end != WalkResult::End::none && extent.size > 0)
        return extent;
    const std::uint64_t estimate = estimate_generic_size(reader.source(), start, ext);
    // Start 1000, estimate 500, source end 1200: the size is 200.
    return WalkResult{WalkResult::End::none, start, reader.end_within(start, estimate) - start, 0,
                      0};
}

const char* exact_status(const WalkResult& extent) {
    // End::none also gives "Truncado", so an estimated size never counts as complete.
    return extent.end == WalkResult::End::complete ? "Completo" : "Truncado";
}

} // namespace reelsift
