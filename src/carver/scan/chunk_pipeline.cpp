/*
 * Reads and searches chunks on several threads and hands their results to one consumer in chunk
 * order. Each thread claims an index, reads and searches without the lock, and leaves the result
 * in ready_, from which take removes it. With header sizes a chunk passes through link_of before
 * finish, since its ids and dropped repeats depend on the chunk before; with exact sizes it goes
 * straight to finish. The maps, the queue and the counters are shared under mutex_, while reading,
 * searching, linking and message making run outside it.
 */
#include "carver/scan/chunk_pipeline.h"

#include <algorithm>

#include "carver/io/sector_reader.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"

namespace reelsift {

InternedKeys::InternedKeys(const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        keys_.emplace_back(key.data(), &intern_text(key));
}

const std::string* InternedKeys::of(std::string_view key) const {
    // Compares addresses, not characters; a view of some other string falls through to interning
    // its text.
    for (const auto& [address, text] : keys_)
        if (address == key.data())
            return text;
    return &intern_text(key);
}

// extensions_ is declared before keys_, so its strings are in place when keys_ records their
// addresses. Threads start in the body, once every member they use is set.
ChunkPipeline::ChunkPipeline(std::string source_path, std::vector<std::string> extensions,
                             ItemTexts texts, std::size_t chunk_size, std::size_t step,
                             std::uint64_t first_offset, std::uint64_t end_offset,
                             std::size_t threads, std::size_t ahead, std::int64_t count_before)
    : source_path_(std::move(source_path)), extensions_(std::move(extensions)), keys_(extensions_),
      texts_(texts), chunk_size_(chunk_size), step_(step), first_offset_(first_offset),
      end_offset_(end_offset), ahead_(std::max<std::size_t>(ahead, 1)) {
    // Chunk 0 has no predecessor to hand it a link; without this one it would be parked, and every
    // chunk after it too.
    links_.emplace(0, Link{false, count_before, first_offset, {}});
    threads = std::max<std::size_t>(threads, 1);
    try {
        for (std::size_t i = 0; i < threads; ++i)
            threads_.emplace_back(&ChunkPipeline::run, this);
    } catch (...) {
        // With some threads running the pipeline goes on with those; throwing then would destroy
        // joinable threads, which ends the process.
        if (threads_.empty())
            throw; // not even one: the scan reads by itself
    }
}

ChunkPipeline::~ChunkPipeline() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a thread that has just tested its wait condition cannot miss the
        // wake-up.
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

std::size_t ChunkPipeline::default_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may answer 0, which becomes 1; 4 stays 4 and 16 becomes 8.
    return std::clamp<std::size_t>(cores, 1, kMaxThreads);
}

ChunkResult ChunkPipeline::take(std::size_t index) {
    std::unique_lock lock(mutex_);
    next_take_ = index;
    work_.notify_one(); // the chunk waited for is read even when the threads are far ahead
    ready_cv_.wait(lock, [&] { return ready_.count(index) != 0; });
    auto node = ready_.extract(index);
    // Takes off what finish added for this result, so it must come before the vectors are moved
    // out.
    waiting_hits_ -= node.mapped().items.size() + node.mapped().hits.size();
    next_take_ = index + 1;
    work_.notify_one(); // room for one more chunk ahead
    return std::move(node.mapped());
}

std::uint64_t ChunkPipeline::chunk_offset(std::size_t index) const {
    const std::uint64_t distance = static_cast<std::uint64_t>(index) * step_;
    // A sum that would wrap becomes UINT64_MAX, which is at or past any end_offset_, so the thread
    // claiming that chunk stops.
    return distance > UINT64_MAX - first_offset_ ? UINT64_MAX : first_offset_ + distance;
}

// Example with chunk size 1000, step 900, reach 8 and 10 items before: a chunk at 0 with three
// hits gets first_id 11 and count 13, and hands on its starts from 892 up. If the chunk at 900
// finds start 950 again and the list holds it, that hit is dropped, and its first new item is 14.
ChunkPipeline::Link ChunkPipeline::link_of(Searched& chunk, const Link& before) const {
    Link link;
    chunk.first_id = before.count + 1;
    chunk.broken_before = before.broken;
    link.broken = before.broken || chunk.result.failure != nullptr;
    // After a failure the count and starts mean nothing; only the broken mark travels on, and
    // finish makes no items for the chunks that carry it.
    if (link.broken)
        return link;
    const std::size_t length = chunk.result.length;
    const std::uint64_t next = chunk.offset + (length == chunk_size_ ? step_ : length);
    const std::uint64_t keep_from = next > texts_.reach ? next - texts_.reach : 0;
    std::int64_t kept = 0;
    for (Hit& hit : chunk.hits) {
        if (hit.start < before.until &&
            std::binary_search(before.late_starts.begin(), before.late_starts.end(), hit.start)) {
            // The hit stays in the vector with a null key, which finish skips without using up an
            // id.
            hit.ext = nullptr;
            continue;
        }
        ++kept;
        if (hit.start >= keep_from)
            link.late_starts.push_back(hit.start);
    }
    // The next chunk looks starts up with binary_search, which needs increasing order.
    std::sort(link.late_starts.begin(), link.late_starts.end());
    link.count = before.count + kept;
    link.until = chunk.offset + length;
    // A copy, because the link goes to the next chunk while the scan needs the starts if it reads
    // on by itself.
    chunk.result.late_starts = link.late_starts;
    chunk.result.count_after = link.count;
    return link;
}

// Called without mutex_ held: messages are made outside the lock, which is taken just to publish
// the result.
void ChunkPipeline::finish(Searched& chunk) {
    ChunkResult& result = chunk.result;
    if (!result.failure && !chunk.broken_before && texts_.sizes == SizeMode::header) {
        try {
            // Ids run from first_id to count_after, so 11 to 13 reserves three.
            result.items.reserve(static_cast<std::size_t>(result.count_after - chunk.first_id + 1));
            std::int64_t id = chunk.first_id;
            for (const Hit& hit : chunk.hits)
                if (hit.ext)
                    result.items.push_back(WorkerMessage::carved_item(CompactItem{
                        id++, hit.start, hit.size, hit.ext, texts_.status, texts_.source}));
        } catch (...) {
            // run is noexcept, so an exception leaving here would end the process; it is passed to
            // the scan as this chunk's failure instead.
            result.failure = std::current_exception();
            result.items.clear();
        }
    }
    bool ends = false;
    {
        std::lock_guard lock(mutex_);
        // last_ is only ever lowered, so the earliest short or failed chunk decides where reading
        // ends.
        if ((result.failure || result.length < chunk_size_) && chunk.index < last_) {
            last_ = chunk.index;
            ends = true;
        }
        // Counted before the move below empties the vectors.
        waiting_hits_ += result.items.size() + result.hits.size();
        ready_.emplace(chunk.index, std::move(result));
    }
    ready_cv_.notify_one();
    if (ends)
        work_.notify_all(); // nothing after this chunk is read
}

void ChunkPipeline::run() noexcept {
    std::unique_ptr<SectorAlignedReader> reader;
    std::vector<std::uint8_t> chunk;
    FoundOffsets found; // the chunk's file starts
    for (;;) {
        Searched work;
        {
            std::unique_lock lock(mutex_);
            // Chunks linked by another thread are finished first. New chunks are read ahead of
            // the scan by a few, and by fewer while the results not yet taken hold many items;
            // the chunk the scan waits for is always read.
            work_.wait(lock, [&] {
                return stopping_ || !linked_.empty() || next_claim_ > last_ ||
                       next_claim_ == next_take_ ||
                       (next_claim_ < next_take_ + ahead_ && waiting_hits_ < kWaitingHits);
            });
            if (stopping_)
                return;
            // Tested before the end of reading: a thread leaving first could strand a linked chunk
            // that take waits for. The thread that queued such chunks comes back here too, so they
            // are finished even if the others have left.
            if (!linked_.empty()) {
                work = std::move(linked_.front());
                linked_.pop_front();
                lock.unlock();
                finish(work);
                continue;
            }
            if (next_claim_ > last_)
                return;
            work.index = next_claim_++;
            work.offset = chunk_offset(work.index);
            // No result is made for this index, so a take of it would wait forever.
            if (work.offset >= end_offset_) { // past the part to scan: nothing more to read
                last_ = std::min(last_, work.index);
                work_.notify_all();
                return;
            }
        }
        ChunkResult& result = work.result;
        try {
            // Opened inside the try, so a source that cannot be opened becomes the chunk's
            // failure.
            if (!reader) {
                reader = std::make_unique<SectorAlignedReader>(source_path_);
                if (texts_.stream)
                    reader->read_through(texts_.stream);
                chunk.resize(chunk_size_);
            }
            reader->seek_to(work.offset);
            result.length = reader->read_into(chunk.data(), chunk_size_);
            if (result.length > 0 && texts_.sizes == SizeMode::exact) {
                found.clear();
                const std::span<const std::uint8_t> bytes(chunk.data(), result.length);
                search_chunk_exact(bytes, work.offset, extensions_, found,
                                   [&](const ChunkHit& hit) { result.hits.push_back(hit); });
            } else if (result.length > 0) {
                found.clear();
                const std::span<const std::uint8_t> bytes(chunk.data(), result.length);
                const EstimateSource source(*reader, bytes, work.offset);
                search_chunk(bytes, work.offset, extensions_, found, [&](const ChunkHit& hit) {
                    work.hits.push_back(Hit{hit.file_start,
                                            estimate_generic_size(source, hit.file_start, hit.ext),
                                            keys_.of(hit.ext)});
                });
            }
            // Asked after the search, because sizing the hits is given the same reader.
            result.unreadable = reader->take_new_unreadable();
            result.read_failed = reader->read_failed();
        } catch (...) {
            result.failure = std::current_exception();
        }

        if (texts_.sizes == SizeMode::exact) { // the scan drops repeats and walks the hits
            finish(work);
            continue;
        }
        Link before;
        {
            // Looking for the link and parking must happen under one lock. Otherwise the thread
            // before could find nothing parked and store its link just before this chunk is
            // parked, and nobody would link it.
            std::lock_guard lock(mutex_);
            auto link = links_.find(work.index);
            if (link == links_.end()) {
                // The chunk before has not handed on its link yet: its thread links this one.
                parked_.emplace(work.index, std::move(work));
                continue;
            }
            before = std::move(link->second);
            links_.erase(link);
        }
        // Link this chunk, and each chunk after it that was left waiting for its link: those
        // are finished by whichever thread is free first, this one after its own.
        Searched own;
        bool first = true;
        // If chunk 4 gets its link while 5 and 6 are parked, this thread links all three, keeps 4
        // as its own, queues 5 and 6 in linked_ and stores the link for 7.
        for (;;) {
            Link link = link_of(work, before);
            std::optional<Searched> next;
            {
                // The same lock covers the search of parked_ and the storing of the link, the
                // counterpart of the parking above.
                std::lock_guard lock(mutex_);
                auto parked = parked_.find(work.index + 1);
                if (parked != parked_.end()) {
                    next.emplace(std::move(parked->second));
                    parked_.erase(parked);
                } else {
                    links_.insert_or_assign(work.index + 1, link);
                }
                if (!first)
                    linked_.push_back(std::move(work));
            }
            if (first)
                own = std::move(work);
            else
                work_.notify_one(); // a free thread makes its messages
            first = false;
            if (!next)
                break;
            work = std::move(*next);
            before = std::move(link);
        }
        // Left until the chain is linked, so that making these messages does not hold up later
        // chunks.
        finish(own);
    }
}

} // namespace reelsift
