/*
 * Worker threads claim chunk numbers under one mutex, then read and search outside it, so chunks
 * may finish in any order. Each result goes into a map keyed by chunk number, from which take()
 * removes the one the scan asks for, restoring the order. A single condition variable carries both
 * directions: results becoming ready and room opening up for more claims. last_ can only fall, and
 * it ends the claiming at the end of the range, a short read or a failure.
 */
#include "chunk_pipeline.h"

#include <algorithm>

#include "chunk_search.h"
#include "sector_reader.h"
#include "size_estimation.h"

namespace reelsift {

InternedKeys::InternedKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        keys_.emplace_back(key.data(), &intern_text(key));
}

const std::string* InternedKeys::of(std::string_view key) const {
    // Compares where the characters lie, not what they spell; equal text held elsewhere falls
    // through to interning.
    for (const auto& [address, text] : keys_)
        if (address == key.data())
            return text;
    return &intern_text(key);
}

// keys_ is built from the member extensions_, since the parameter has been moved from by then. The
// search gets that same member, so the addresses match.
ChunkPipeline::ChunkPipeline(std::string source_path, std::vector<std::string> extensions,
                             std::size_t chunk_size, std::size_t step, std::uint64_t first_offset,
                             std::uint64_t end_offset, std::size_t threads, std::size_t ahead)
    : source_path_(std::move(source_path)), extensions_(std::move(extensions)), keys_(extensions_),
      chunk_size_(chunk_size), step_(step), first_offset_(first_offset), end_offset_(end_offset),
      ahead_(std::max<std::size_t>(ahead, 1)) {
    threads = std::max<std::size_t>(threads, 1);
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back(&ChunkPipeline::run, this);
    } catch (...) {
        // With at least one thread running, the pipeline carries on with fewer.
        if (threads_.empty())
            throw; // not even one: the scan reads by itself
    }
}

ChunkPipeline::~ChunkPipeline() {
    {
        // Setting the flag under the mutex keeps a thread that has just tested its wait condition
        // from missing the wake-up.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::size_t ChunkPipeline::default_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores, 1, 8);
}

ChunkResult ChunkPipeline::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    // Lets this chunk be claimed even when waiting hits have reached their limit; otherwise both
    // sides could wait forever.
    next_take_ = index;
    changed_.notify_all(); // room ahead for the threads
    changed_.wait(lock, [&] { return ready_.count(index) != 0; });
    auto node = ready_.extract(index);
    waiting_hits_ -= node.mapped().hits.size();
    next_take_ = index + 1;
    changed_.notify_all();
    return std::move(node.mapped());
}

std::uint64_t ChunkPipeline::chunk_offset(std::size_t index) const {
    const std::uint64_t distance = static_cast<std::uint64_t>(index) * step_;
    // A sum that would wrap becomes UINT64_MAX, which no end offset exceeds, so claiming stops.
    return distance > UINT64_MAX - first_offset_ ? UINT64_MAX : first_offset_ + distance;
}

void ChunkPipeline::run() noexcept {
    std::unique_ptr<SectorAlignedReader> reader;
    std::vector<std::uint8_t> chunk;
    std::size_t expected_hits = 0; // as many as the chunk before held
    FoundOffsets found;            // the chunk's file starts
    for (;;) {
        std::size_t index;
        std::uint64_t offset;
        {
            std::unique_lock lock(mutex_);
            // Ahead of the scan by a few chunks, and by fewer while the results not yet taken
            // hold many hits; the chunk the scan waits for is always read.
            changed_.wait(lock, [&] {
                // With ahead_ 4 and next_take_ 10, chunks 10 to 13 may be claimed.
                return stopping_ || next_claim_ > last_ || next_claim_ == next_take_ ||
                       (next_claim_ < next_take_ + ahead_ && waiting_hits_ < kWaitingHits);
            });
            if (stopping_ || next_claim_ > last_)
                return;
            index = next_claim_++;
            offset = chunk_offset(index);
            if (offset >= end_offset_) { // past the part to scan: nothing more to read
                // This index gets no result, so taking it would never return.
                last_ = std::min(last_, index);
                changed_.notify_all();
                return;
            }
        }
        ChunkResult result;
        try {
            // Opened inside the try, so a source that cannot be opened reaches the scan as this
            // chunk's failure.
            if (!reader) {
                reader = std::make_unique<SectorAlignedReader>(source_path_);
                chunk.resize(chunk_size_);
            }
            reader->seek(static_cast<std::int64_t>(offset));
            result.length = reader->read_into(chunk.data(), chunk_size_);
            if (result.length > 0) {
                found.clear();
                const std::span<const std::uint8_t> bytes(chunk.data(), result.length);
                const EstimateSource source(*reader, bytes, offset);
                result.hits.reserve(expected_hits);
                search_chunk(bytes, offset, extensions_, found, [&](const ChunkHit& hit) {
                    result.hits.push_back(PipelineHit{
                        hit.file_start, estimate_generic_size(source, hit.file_start, hit.ext),
                        keys_.of(hit.ext)});
                });
                expected_hits = result.hits.size();
            }
            result.unreadable = reader->take_new_unreadable();
            result.read_failed = reader->read_failed();
        } catch (...) {
            result.failure = std::current_exception();
            result.hits.clear();
        }
        {
            std::lock_guard lock(mutex_);
            // Threads finish out of order, so the minimum keeps the earliest end: if chunk 5
            // failed, a short chunk 7 leaves last_ at 5.
            if (result.failure || result.length < chunk_size_)
                last_ = std::min(last_, index);
            waiting_hits_ += result.hits.size();
            ready_.emplace(index, std::move(result));
        }
        changed_.notify_all();
    }
}

} // namespace reelsift
