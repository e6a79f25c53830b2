// Finding the accepted header hits of one chunk. Searching is kept apart from reporting: the
// search hands every accepted hit, in scan order, to a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "carver/formats/registry.h"

namespace reelsift {

struct ChunkHit {
    std::string_view ext;         // the signature key that labels the hit
    std::uint64_t file_start = 0; // absolute offset of the video's first byte
    std::size_t match_pos = 0;    // where the pattern stands in the chunk
    std::size_t pattern_length = 0;
};

// The file starts a scan has reported. One open-addressing table of offsets: inserting
// allocates only when the table grows, and a lookup is one multiply and a few probes.
class FoundOffsets {
public:
    FoundOffsets() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(std::uint64_t offset) const;
    std::size_t count(std::uint64_t offset) const { return contains(offset) ? 1 : 0; }
    // Adds `offset`; .second tells whether it was new.
    std::pair<std::uint64_t, bool> insert(std::uint64_t offset);
    template <class It> void insert(It first, It last) {
        for (; first != last; ++first)
            insert(*first);
    }
    void clear(); // keeps the table's memory for what comes next
    // Removes the offsets for which `drop` holds.
    template <class Pred> friend std::size_t erase_if(FoundOffsets& set, Pred drop) {
        std::vector<std::uint64_t> keep;
        set.for_each([&](std::uint64_t v) {
            if (!drop(v))
                keep.push_back(v);
        });
        const std::size_t removed = set.size_ - keep.size();
        if (removed > 0) {
            set.clear();
            set.insert(keep.begin(), keep.end());
        }
        return removed;
    }
    template <class F> void for_each(F&& f) const {
        for (std::uint64_t slot : slots_)
            if (slot != kEmpty)
                f(slot);
        if (has_empty_key_)
            f(kEmpty);
    }
    bool operator==(const FoundOffsets& other) const;

private:
    static constexpr std::uint64_t kEmpty = UINT64_MAX; // marks a free slot
    std::size_t slot_of(std::uint64_t offset) const;
    void grow();

    std::vector<std::uint64_t> slots_; // a power of two long, at most half full
    std::size_t size_ = 0;
    bool has_empty_key_ = false; // UINT64_MAX itself, kept beside the table
};

// Searches `chunk` (which starts at absolute offset `chunk_offset`) for the patterns of the
// keys in `extensions`, in that order, pattern by pattern, each from the chunk's start. A hit
// whose file start is new and that passes its format's test is added to `found` and given to
// `sink` before the search goes on. Keys without a table entry are skipped.
//
// This is the scan's search: it finds the occurrences of all the patterns in one pass over the
// chunk and then applies the acceptance rules pattern by pattern. The pass runs on the widest
// vector instructions the processor offers (best_search_kernel).
void search_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                  const std::vector<std::string>& extensions, FoundOffsets& found,
                  const std::function<void(const ChunkHit&)>& sink);

// The instruction sets the one-pass search can run on; every one gives the same hits.
enum class SearchKernel { portable, sse2, ssse3, avx2 };
// Those this build holds and this processor runs, narrowest first.
std::vector<SearchKernel> supported_search_kernels();
// The widest of them: the one search_chunk uses.
SearchKernel best_search_kernel();
const char* search_kernel_name(SearchKernel kernel);
// search_chunk on the given kernel, which must be one of supported_search_kernels().
void search_chunk_with(SearchKernel kernel, std::span<const std::uint8_t> chunk,
                       std::uint64_t chunk_offset, const std::vector<std::string>& extensions,
                       FoundOffsets& found, const std::function<void(const ChunkHit&)>& sink);

// The same contract, done the straightforward way: one substring search per pattern. Kept as
// the reference that the fast search is checked against.
void search_chunk_reference(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                            const std::vector<std::string>& extensions, FoundOffsets& found,
                            const std::function<void(const ChunkHit&)>& sink);

// Both searches with the acceptance tests of exact sizes, which also take transport streams of
// 192-byte packets; everything else as above.
void search_chunk_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                        const std::vector<std::string>& extensions, FoundOffsets& found,
                        const std::function<void(const ChunkHit&)>& sink);
void search_chunk_reference_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                                  const std::vector<std::string>& extensions, FoundOffsets& found,
                                  const std::function<void(const ChunkHit&)>& sink);

} // namespace reelsift
