#include "carver/scan/exact_sizes.h"

#include <algorithm>

#include "carver/model/compact_item.h"
#include "carver/volumes/file_system.h"

namespace reelsift {

ExactSizes::ExactSizes(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size,
                       std::function<bool()> interrupt, bool reassemble)
    : walker_(reader, source_size), claimed_([this](std::uint64_t from, std::uint64_t to) {
          return claimed(from, to) || foreign(from, to);
      }) {
    walker_.set_interrupt(std::move(interrupt));
    if (!reassemble)
        limits_.max_pieces = 1;
}

void ExactSizes::forget_before(std::uint64_t offset) {
    // A continuation may be looked for this far back, where the pieces already claimed must
    // still be known.
    offset = offset > limits_.backward ? offset - limits_.backward : 0;
    for (auto* ranges : {&confirmed_, &walked_})
        for (auto it = ranges->begin(); it != ranges->end() && it->first < offset;)
            it = it->second <= offset ? ranges->erase(it) : std::next(it);
}

bool ExactSizes::claimed(std::uint64_t from, std::uint64_t to) const {
    auto it = confirmed_.lower_bound(to);
    if (it == confirmed_.begin())
        return false;
    --it; // the last piece starting before `to`
    return it->second > from;
}

void ExactSizes::set_cluster_areas(std::vector<ClusterArea> areas) {
    std::erase_if(areas,
                  [](const ClusterArea& a) { return a.cluster_size == 0 || a.end <= a.start; });
    std::sort(areas.begin(), areas.end(),
              [](const ClusterArea& a, const ClusterArea& b) { return a.start < b.start; });
    areas_ = std::move(areas);
}

const ClusterArea* ExactSizes::area_at(std::uint64_t offset) const {
    auto it = std::upper_bound(areas_.begin(), areas_.end(), offset,
                               [](std::uint64_t v, const ClusterArea& a) { return v < a.start; });
    if (it == areas_.begin() || offset >= std::prev(it)->end)
        return nullptr;
    return &*std::prev(it);
}

ReassemblyLimits ExactSizes::limits_at(std::uint64_t offset) const {
    ReassemblyLimits limits = limits_;
    if (const ClusterArea* area = area_at(offset)) {
        limits.grid = area->cluster_size;
        limits.grid_origin = area->origin;
    }
    return limits;
}

bool ExactSizes::foreign(std::uint64_t from, std::uint64_t to) const {
    if (!area_ || from >= to)
        return false;
    if (from < area_->start || to > area_->end)
        return true; // a file's clusters lie in its own file system
    if (!area_->used)
        return false;
    const volumes::ClusterMap& map = *area_->used;
    const std::uint64_t last = (to - 1 - area_->start) / area_->cluster_size;
    for (std::uint64_t i = (from - area_->start) / area_->cluster_size; i <= last; ++i)
        if (i >= map.clusters() || map.used(i) != area_used_)
            return true;
    return false;
}

bool ExactSizes::absorbed(std::uint64_t offset) const {
    for (const auto* ranges : {&confirmed_, &walked_}) {
        auto it = ranges->upper_bound(offset);
        if (it != ranges->begin() && offset < std::prev(it)->second)
            return true;
    }
    return false;
}

void ExactSizes::add_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                           const std::vector<std::string>& extensions, FoundOffsets& found,
                           const ItemSink& sink) {
    hits_.clear();
    search_chunk_exact(chunk, chunk_offset, extensions, found,
                       [&](const ChunkHit& hit) { hits_.push_back(hit); });
    add_hits(hits_, sink);
}

void ExactSizes::add_hits(std::vector<ChunkHit>& hits, const ItemSink& sink) {
    // A video's first hit comes before the hits inside it: "ftyp" before its "moov", the first
    // packet of a run before the others, whichever key's pattern found them.
    std::stable_sort(hits.begin(), hits.end(), [](const ChunkHit& a, const ChunkHit& b) {
        return a.file_start < b.file_start;
    });
    for (const ChunkHit& hit : hits) {
        if (absorbed(hit.file_start))
            continue;
        const std::uint64_t read_before = walker_.handed_out();
        const WalkResult extent = exact_extent(walker_, hit.file_start, hit.ext);
        const std::uint64_t read = walker_.handed_out() - read_before;
        if (walker_.interrupted())
            return; // a walk cut short gives no size: the scan is stopping
        // A format whose acceptance test looks at the structure (the TS packets, the AVI form)
        // lets a hit through untested where the chunk ends too soon; its walk reads on through
        // the source and makes that test whole, so a hit it finds nothing at is no item.
        const SignatureEntry* entry = video_signatures().find(hit.ext);
        if (extent.end == WalkResult::End::none && entry && entry->unit && entry->unit->accept)
            continue;
        // On the grid of the file system it starts in, among clusters allocated as its first.
        area_ = area_at(hit.file_start);
        area_used_ = false;
        if (area_ && area_->used) {
            const std::uint64_t first = (hit.file_start - area_->start) / area_->cluster_size;
            area_used_ = first < area_->used->clusters() && area_->used->used(first);
        }
        const ReassemblyLimits limits = limits_at(hit.file_start);
        const ExactItem item = exact_item(walker_, hit.ext, extent, claimed_, limits, budget_);
        area_ = nullptr;
        if (walker_.interrupted())
            return; // the scan is stopping: what was followed is not whole
        // A walk takes in the hits inside what it checked when it read its way through it,
        // link by link (a chain of headers inside headers), not when one header's size
        // jumped over it (random bytes that read as a box of hundreds of megabytes).
        if (item.walked.length > 0 && read >= item.walked.length / kWalkedPerByteRead) {
            // A video listed in pieces holds only its first piece from its start on: what its
            // walk read past that piece (an "mdat" taken by its declared size) is other data,
            // where another video may begin.
            std::uint64_t walked_end = item.walked.offset + item.walked.length;
            if (item.listed && !item.runs.empty() && item.runs.front().offset == item.walked.offset)
                walked_end =
                    std::min(walked_end, item.runs.front().offset + item.runs.front().length);
            std::uint64_t& end = walked_[item.walked.offset];
            end = std::max(end, walked_end);
        }
        if (!item.listed)
            continue;
        // What verified takes in the hits inside it.
        for (const ByteRun& piece : item.claims) {
            std::uint64_t& end = confirmed_[piece.offset];
            end = std::max(end, piece.offset + piece.length);
        }
        if (item.unsure || !pending_.empty()) {
            // In order, behind those still waiting; its key outlives the search that named it.
            pending_.push_back({hit, item});
            pending_.back().hit.ext = intern_text(hit.ext);
        } else
            sink(hit, item);
    }
    hand_on(sink, false);
}

void ExactSizes::hand_on(const ItemSink& sink, bool all) {
    // The first of those waiting goes once the grid places it, or once too many wait.
    while (!pending_.empty()) {
        Pending& first = pending_.front();
        place_again(first.item, limits_at(first.item.start), budget_);
        if (first.item.unsure && !all && pending_.size() <= kMaxPending)
            break;
        if (first.item.size > 0) // nothing of it is sure: no item
            sink(first.hit, first.item);
        pending_.pop_front();
    }
}

void ExactSizes::finish(const ItemSink& sink) {
    hand_on(sink, true);
}

} // namespace reelsift
