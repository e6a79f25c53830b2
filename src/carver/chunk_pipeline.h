// Reading and searching ahead: a few threads, each with its own reader, read the scan's full
// chunks (chunk k from k × (chunk size − overlap)), search each against an empty set of found
// file starts, estimate the sizes of its hits and make their records; the scan takes the
// results in chunk order.
//
// A chunk's hits against an empty set are exactly its hits against the scan's set once those
// whose file start the set holds are dropped: whether a hit is taken depends only on the
// earlier hits with the same file start. So the scan, taking the results in order and dropping
// the starts it already reported, posts what one worker reading chunk after chunk would post.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "messages.h"
#include "sector_reader.h"
#include "signatures.h"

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

// A hit as found ahead: all of its item but the id, which only the scan can give.
struct PipelineHit {
    std::uint64_t file_start = 0;
    std::uint64_t size = 0;
    const std::string* ext = nullptr; // interned
};

struct ChunkResult {
    std::size_t length = 0; // 0 at the end of the source
    std::vector<PipelineHit> hits;
    std::exception_ptr failure; // what reading or searching the chunk threw
    // Unreadable sectors met while reading and searching it (raw volumes), and whether any
    // request to the volume failed.
    std::vector<ByteRun> unreadable;
    bool read_failed = false;
};

class ChunkPipeline {
public:
    // Starts `threads` threads (at least one) reading `source_path`; chunks are `chunk_size`
    // bytes, `step` apart, the first at `first_offset`, the last starting before `end_offset`. At
    // most `ahead` results wait to be taken, fewer when they hold many hits, so memory stays
    // bounded.
    ChunkPipeline(std::string source_path, std::vector<std::string> extensions,
                  std::size_t chunk_size, std::size_t step, std::uint64_t first_offset,
                  std::uint64_t end_offset, std::size_t threads, std::size_t ahead);
    // Stops the threads: each finishes the chunk in hand. Waits for them.
    ~ChunkPipeline();

    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // The result of chunk `index` (read from first_offset + index × step), waiting for it; indexes
    // are taken in increasing order. After a result shorter than a chunk (the end of the source, or
    // a failure), nothing further is read, and later indexes must not be asked for.
    ChunkResult take(std::size_t index);

    // How many threads the scan's pipeline uses on this machine: a few, never more than 8.
    static std::size_t default_threads();

private:
    void run() noexcept;
    std::uint64_t chunk_offset(std::size_t index) const;

    const std::string source_path_;
    const std::vector<std::string> extensions_;
    const InternedKeys keys_;
    const std::size_t chunk_size_;
    const std::size_t step_;
    const std::uint64_t first_offset_;
    const std::uint64_t end_offset_;
    const std::size_t ahead_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_claim_ = 0;                      // the next chunk a thread will read
    std::size_t next_take_ = 0;                       // the chunk the scan waits for
    std::size_t last_ = static_cast<std::size_t>(-1); // no chunk after this one is read
    bool stopping_ = false;
    std::size_t waiting_hits_ = 0; // in the results not yet taken
    // Above this many waiting hits (24 bytes each) no further chunk is begun: a chunk dense with
    // headers holds about 11,000 of them.
    static constexpr std::size_t kWaitingHits = 262144;
    std::map<std::size_t, ChunkResult> ready_;
    std::vector<std::thread> threads_;
};

} // namespace reelsift
