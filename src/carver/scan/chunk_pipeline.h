// Reading and searching ahead: a few threads, each with its own reader, read the scan's full
// chunks (chunk k from k × (chunk size − overlap)), search each against an empty set of found
// file starts, estimate the sizes of its hits and make their messages, ids included; the scan
// takes the results in chunk order and posts them as they are.
//
// A chunk's hits against an empty set are exactly its hits against the scan's set once those
// whose file start the set holds are dropped: whether a hit is taken depends only on the
// earlier hits with the same file start. The only starts a chunk can meet again are those the
// chunk before it reported near its end (the overlap less the largest header offset), so each
// chunk needs only that short list and the count of items before it (its link): it drops the
// starts the list holds, hands on its own link at once and then makes its messages, while the
// chunks after it do the same. No thread waits for a link: a chunk searched before its link has
// come is left for the thread that hands that link on, which links it (a cheap step) and leaves
// its messages to the first free thread. What is posted is what one worker reading chunk after
// chunk posts, with the same ids.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carver/io/sector_reader.h"
#include "carver/messages/messages.h"
#include "carver/model/item_records.h"
#include "carver/search/chunk_search.h"

namespace reelsift {

// The interned texts (intern_text) of a scan's selected keys. A hit names its key by a view of
// the string in the key list the search was given, so the key is found by its address first.
class InternedKeys {
public:
    explicit InternedKeys(const std::vector<std::string>& keys); // `keys` must outlive this
    const std::string* of(std::string_view key) const;

private:
    std::vector<std::pair<const char*, const std::string*>> keys_;
};

struct ChunkResult {
    std::size_t length = 0; // 0 at the end of the source
    // The chunk's CARVED_ITEM messages, in order, starts reported before dropped, ids given.
    std::vector<WorkerMessage> items;
    std::int64_t count_after = 0; // the scan's item count once these are posted
    // The file starts posted with this chunk that a later chunk can meet, in increasing order.
    std::vector<std::uint64_t> late_starts;
    // With exact sizes, instead of items: the chunk's accepted hits against an empty set of found
    // starts (the keys they name are the pipeline's own strings).
    std::vector<ChunkHit> hits;
    std::exception_ptr failure; // what reading or searching the chunk threw
    // Unreadable sectors met while reading and searching it (raw volumes), and whether any
    // request to the volume failed.
    std::vector<ByteRun> unreadable;
    bool read_failed = false;
};

class ChunkPipeline {
public:
    // What the items of a scan share: their source and status texts (interned), and the largest
    // distance of a header pattern from its file start. With exact sizes the chunks' hits are
    // handed over as they are found (ChunkResult::hits), to be walked in order by the scan.
    struct ItemTexts {
        const std::string* source = nullptr;
        const std::string* status = nullptr;
        std::uint64_t reach = 0;
        SizeMode sizes = SizeMode::header;
        // When set, the threads' readers read this stream and offsets are its positions.
        std::shared_ptr<const RunStream> stream;
    };

    // Starts `threads` threads (at least one) reading `source_path`; chunks are `chunk_size`
    // bytes, `step` apart, the first at `first_offset`, the last starting before `end_offset`.
    // The first chunk's ids follow `count_before`. At most `ahead` results wait to be taken,
    // fewer when they hold many items, so memory stays bounded.
    ChunkPipeline(std::string source_path, std::vector<std::string> extensions, ItemTexts texts,
                  std::size_t chunk_size, std::size_t step, std::uint64_t first_offset,
                  std::uint64_t end_offset, std::size_t threads, std::size_t ahead,
                  std::int64_t count_before = 0);
    // Stops the threads: each finishes the chunk in hand. Waits for them.
    ~ChunkPipeline();

    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // The result of chunk `index` (read from first_offset + index × step), waiting for it; indexes
    // are taken in increasing order. After a result shorter than a chunk (the end of the source, or
    // a failure), nothing further is read, and later indexes must not be asked for.
    ChunkResult take(std::size_t index);

    // How many threads the scan's pipeline uses on this machine: one per hardware thread, never
    // more than kMaxThreads (each holds a chunk of its own; on a shared 15-core machine sixteen
    // threads scanned a page-cached image at half the speed of eight).
    static std::size_t default_threads();
    static constexpr std::size_t kMaxThreads = 8;

private:
    // What chunk k hands to chunk k + 1: see the comment at the top.
    struct Link {
        bool broken = false; // chunk k failed: nothing after it is taken
        std::int64_t count = 0;
        std::uint64_t until = 0; // no start chunk k reported lies at or after this
        std::vector<std::uint64_t> late_starts;
    };

    struct Hit {
        std::uint64_t start = 0, size = 0;
        const std::string* ext = nullptr; // null once dropped as reported before
    };
    // A chunk read and searched: its result so far and its hits; once linked, the id of its
    // first item and whether a chunk before it failed.
    struct Searched {
        std::size_t index = 0;
        std::uint64_t offset = 0;
        ChunkResult result;
        std::vector<Hit> hits;
        std::int64_t first_id = 0;
        bool broken_before = false;
    };

    void run() noexcept;
    std::uint64_t chunk_offset(std::size_t index) const;
    // Drops the hits reported before (by `before`) and gives the chunk's own link.
    Link link_of(Searched& chunk, const Link& before) const;
    // Makes a linked chunk's messages and leaves its result.
    void finish(Searched& chunk);

    const std::string source_path_;
    const std::vector<std::string> extensions_;
    const InternedKeys keys_;
    const ItemTexts texts_;
    const std::size_t chunk_size_;
    const std::size_t step_;
    const std::uint64_t first_offset_;
    const std::uint64_t end_offset_;
    const std::size_t ahead_;

    std::mutex mutex_;
    // Woken one at a time, so a change wakes only a thread that can act on it: the threads
    // wait on work_ for a chunk to read or to finish, the scan on ready_cv_ for its result.
    std::condition_variable work_;
    std::condition_variable ready_cv_;
    std::size_t next_claim_ = 0;                      // the next chunk a thread will read
    std::size_t next_take_ = 0;                       // the chunk the scan waits for
    std::size_t last_ = static_cast<std::size_t>(-1); // no chunk after this one is read
    bool stopping_ = false;
    std::size_t waiting_hits_ = 0; // items in the results not yet taken
    // Above this many waiting items (a message of 64 bytes each) no further chunk is begun: a
    // chunk dense with headers holds about 11,000 of them.
    static constexpr std::size_t kWaitingHits = 131072;
    std::map<std::size_t, ChunkResult> ready_;
    std::map<std::size_t, Link> links_;      // handed on, by the index of the chunk they are for
    std::map<std::size_t, Searched> parked_; // searched before their link came
    std::deque<Searched> linked_;            // linked by another thread, to be finished
    std::vector<std::thread> threads_;
};

} // namespace reelsift
