// The reference search: one substring search per pattern, the straightforward way. The fast
// search is checked against it.
#include <cstring>

#include "carver/search/chunk_search.h"
#include "carver/search/confirm_hits.h"

namespace reelsift {

using search_detail::accept_hits;
using search_detail::as_text;

namespace {

// Position of the first occurrence of `pattern` in `hay` at or after `from`, or npos.
std::size_t find_pattern(std::string_view hay, std::string_view pattern, std::size_t from) {
    if (pattern.size() == 1) {
        // After a match on the last byte accept_hits asks again from the chunk's size, which ends
        // the search here.
        if (from >= hay.size())
            return std::string_view::npos;
        const void* p = std::memchr(hay.data() + from, pattern[0], hay.size() - from);
        // The position counts from the start of `hay`, not from `from`: a byte found 3 past a
        // `from` of 10 gives 13.
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data())
                 : std::string_view::npos;
    }
    return hay.find(pattern, from);
}

// Starts already in `found` are not reported again, so calls that share one set report each start
// once.
void search_reference_in_mode(std::span<const std::uint8_t> bytes, std::uint64_t chunk_offset,
                              const std::vector<std::string>& extensions, FoundOffsets& found,
                              const std::function<void(const ChunkHit&)>& sink, SizeMode mode) {
    const std::string_view chunk = as_text(bytes);
    // The search resumes behind the whole match, so a two-byte pattern of equal bytes in a run of
    // four is offered at 0 and 2, not at 1. A pattern must hold at least one byte, or the search
    // would not move on.
    accept_hits(chunk, chunk_offset, extensions, found, sink, mode,
                [&](const std::string& pattern, std::size_t from) {
                    return find_pattern(chunk, pattern, from);
                });
}

} // namespace

// Differs from the exact variant only in the mode handed to the format's accept test.
void search_chunk_reference(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                            const std::vector<std::string>& extensions, FoundOffsets& found,
                            const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_reference_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                                  const std::vector<std::string>& extensions, FoundOffsets& found,
                                  const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::exact);
}

} // namespace reelsift
