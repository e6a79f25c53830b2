#include "exact_sizes.h"

#include <algorithm>

namespace reelsift {

ExactSizes::ExactSizes(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size)
    : walker_(reader, source_size) {}

bool ExactSizes::absorbed(std::uint64_t offset) const {
    auto it = complete_.upper_bound(offset);
    if (it == complete_.begin())
        return false;
    --it;
    return offset < it->second;
}

void ExactSizes::add_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                           const std::vector<std::string>& extensions, FoundOffsets& found,
                           const ItemSink& sink) {
    hits_.clear();
    search_chunk_exact(chunk, chunk_offset, extensions, found,
                       [&](const ChunkHit& hit) { hits_.push_back(hit); });
    // A video's first hit comes before the hits inside it: "ftyp" before its "moov", the first
    // packet of a run before the others, whichever key's pattern found them.
    std::stable_sort(hits_.begin(), hits_.end(), [](const ChunkHit& a, const ChunkHit& b) {
        return a.file_start < b.file_start;
    });
    for (const ChunkHit& hit : hits_) {
        if (absorbed(hit.file_start))
            continue;
        const WalkResult extent = exact_extent(walker_, hit.file_start, hit.ext);
        sink(hit, extent);
        if (extent.end == WalkResult::End::complete && extent.size > 0) {
            std::uint64_t& end = complete_[extent.start];
            end = std::max(end, extent.start + extent.size);
        }
    }
}

} // namespace reelsift
