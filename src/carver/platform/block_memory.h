// Memory for the blocks of the window's item store.
//
// A scan that finds millions of items fills a new block every few milliseconds, and the first
// write to fresh memory is the dearest part of storing an item: the kernel has to find and
// clear each page. On Linux a block that is a whole number of 2 MiB pages is placed on such a
// boundary and offered for huge pages, and a thread of its own keeps a few such blocks ready,
// already written to, so the window's thread takes memory that is there: as many as the store
// holds, up to eight (16 MiB). Blocks given back go to the ready ones first, so after a large
// store is emptied up to eight stay ready for the next scan. Elsewhere a block is plain heap
// memory.
#pragma once

#include <cstddef>

namespace reelsift::block_memory {

// Uninitialised memory for `bytes` bytes; throws std::bad_alloc.
void* allocate(std::size_t bytes);
// Gives back a block that allocate(bytes) gave, with the same `bytes`.
void release(void* block, std::size_t bytes) noexcept;

// What the ready blocks did so far (for tests and benchmarks): blocks handed out ready, blocks
// made on the spot because none was ready, and blocks waiting now.
struct Counts {
    std::size_t taken_ready = 0;
    std::size_t made_on_the_spot = 0;
    std::size_t waiting = 0;
};
Counts counts();

} // namespace reelsift::block_memory
