#include "carver/scan/exact_sizes.h"

#include <algorithm>

#include "carver/model/compact_item.h"

namespace reelsift {

ExactSizes::ExactSizes(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size,
                       std::function<bool()> interrupt, bool reassemble)
    : walker_(reader, source_size),
      claimed_([this](std::uint64_t from, std::uint64_t to) { return claimed(from, to); }) {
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
        const ExactItem item = exact_item(walker_, hit.ext, extent, claimed_, limits_, budget_);
        if (walker_.interrupted())
            return; // the scan is stopping: what was followed is not whole
        // A walk takes in the hits inside what it checked when it read its way through it,
        // link by link (a chain of headers inside headers), not when one header's size
        // jumped over it (random bytes that read as a box of hundreds of megabytes).
        if (item.walked.length > 0 && read >= item.walked.length / kWalkedPerByteRead) {
            std::uint64_t& end = walked_[item.walked.offset];
            end = std::max(end, item.walked.offset + item.walked.length);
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
        place_again(first.item, limits_, budget_);
        if (first.item.unsure && !all && pending_.size() <= kMaxPending)
            break;
        sink(first.hit, first.item);
        pending_.pop_front();
    }
}

void ExactSizes::finish(const ItemSink& sink) {
    hand_on(sink, true);
}

} // namespace reelsift
