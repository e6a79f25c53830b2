// Finding the accepted header hits of one chunk. Searching is kept apart from reporting: the
// search hands every accepted hit, in scan order, to a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carver/formats/registry.h"
#include "carver/search/found_offsets.h"

namespace reelsift {

struct ChunkHit {
    std::string_view ext;         // the signature key that labels the hit
    std::uint64_t file_start = 0; // absolute offset of the video's first byte
    std::size_t match_pos = 0;    // where the pattern stands in the chunk
    std::size_t pattern_length = 0;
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
