#include "carver/platform/block_memory.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>
#endif

namespace reelsift::block_memory {

#if defined(__linux__)
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// At most this many blocks wait ready. The thread makes no more than are in use, so a window
// that found a few items makes no more than it used; blocks given back are kept up to this.
constexpr std::size_t kMostReady = 8;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it and the pages are touched
#endif

void* fresh_block(std::size_t bytes) {
    void* block = std::aligned_alloc(kHugePage, bytes);
    if (!block)
        throw std::bad_alloc();
    madvise(block, bytes, MADV_HUGEPAGE); // a hint: without huge pages it works the same
    return block;
}

// Makes the kernel provide every page of the block now. Only where the kernel does not know the
// advice are the pages touched one by one instead; a kernel that refused to provide them (short
// of memory) is not pressed again ahead of time, and the block is faulted in as the store
// writes to it.
void populate(void* block, std::size_t bytes) {
    if (madvise(block, bytes, MADV_POPULATE_WRITE) == 0 || errno != EINVAL)
        return;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* bytes_of = static_cast<volatile unsigned char*>(block);
    for (std::size_t i = 0; i < bytes; i += page)
        bytes_of[i] = 0;
}

// The ready blocks of one size (the store's block size: the first whole number of huge pages
// asked for) and the thread that makes them.
class Reserve {
public:
    void* take(std::size_t bytes) {
        bool counted = false; // in in_use_: a block made here that fails is taken back out
        {
            std::lock_guard lock(mutex_);
            if (block_bytes_ == 0)
                block_bytes_ = bytes;
            if (bytes == block_bytes_) {
                ++in_use_;
                if (!filler_started_) {
                    filler_started_ = true;
                    try {
                        std::thread([this] { fill(); }).detach();
                    } catch (...) {
                        // Without the thread every block is made on the spot.
                    }
                }
                if (!ready_.empty()) {
                    void* block = ready_.back();
                    ready_.pop_back();
                    ++counts_.taken_ready;
                    wanted_.notify_one();
                    return block;
                }
                ++counts_.made_on_the_spot;
                wanted_.notify_one();
                counted = true;
            }
        }
        if (!counted)
            return fresh_block(bytes);
        try {
            return fresh_block(bytes);
        } catch (...) {
            std::lock_guard lock(mutex_);
            --in_use_;
            throw;
        }
    }

    // Keeps the block for the next taker when fewer than wanted are ready.
    bool give_back(void* block, std::size_t bytes) {
        std::lock_guard lock(mutex_);
        if (bytes != block_bytes_ || in_use_ == 0)
            return false;
        --in_use_;
        if (ready_.size() >= ready_wanted())
            return false;
        ready_.push_back(block);
        return true;
    }

    Counts counts() {
        std::lock_guard lock(mutex_);
        Counts counts = counts_;
        counts.waiting = ready_.size();
        return counts;
    }

private:
    std::size_t ready_wanted() const { return in_use_ < kMostReady ? in_use_ : kMostReady; }

    [[noreturn]] void fill() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wanted_.wait(lock, [this] { return ready_.size() < ready_wanted(); });
            const std::size_t bytes = block_bytes_;
            lock.unlock();
            void* block = nullptr;
            try {
                block = fresh_block(bytes);
                populate(block, bytes);
            } catch (const std::bad_alloc&) {
                block = nullptr;
            }
            lock.lock();
            if (!block) {
                // Out of memory: try again at the next take.
                wanted_.wait(lock);
                continue;
            }
            if (ready_.size() >= ready_wanted()) {
                // Blocks given back meanwhile are enough.
                lock.unlock();
                std::free(block);
                lock.lock();
                continue;
            }
            ready_.push_back(block);
        }
    }

    std::mutex mutex_;
    std::condition_variable wanted_;
    std::vector<void*> ready_;
    std::size_t block_bytes_ = 0;
    std::size_t in_use_ = 0; // blocks of block_bytes_ handed out and not given back
    bool filler_started_ = false;
    Counts counts_;
};

// Never destroyed: blocks may come back from objects destroyed late in the exit, and a thread
// still filling a block does not hold the exit up.
Reserve& reserve() {
    static Reserve* const the_reserve = new Reserve;
    return *the_reserve;
}

} // namespace

void* allocate(std::size_t bytes) {
    if (bytes != 0 && bytes % kHugePage == 0)
        return reserve().take(bytes);
    if (void* block = std::malloc(bytes))
        return block;
    throw std::bad_alloc();
}

void release(void* block, std::size_t bytes) noexcept {
    if (block && (bytes % kHugePage != 0 || !reserve().give_back(block, bytes)))
        std::free(block);
}

Counts counts() {
    return reserve().counts();
}
#else
void* allocate(std::size_t bytes) {
    if (void* block = std::malloc(bytes))
        return block;
    throw std::bad_alloc();
}

void release(void* block, std::size_t) noexcept {
    std::free(block);
}

Counts counts() {
    return {};
}
#endif

} // namespace reelsift::block_memory
