// Internal to the search: the acceptance rules applied to a chunk's pattern matches, the same
// for the one-pass search and the reference search.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carver/formats/registry.h"
#include "carver/search/chunk_search.h"

namespace reelsift::search_detail {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline bool passes_format_test(const SignatureEntry& entry, std::string_view chunk,
                               std::size_t match, SizeMode mode) {
    return !entry.unit || !entry.unit->accept || entry.unit->accept(chunk, match, entry, mode);
}

// Walks the selected keys' patterns in scan order and applies the acceptance rules to the
// matches that `next_match(pattern, from)` yields (first occurrence at or after `from`).
template <class NextMatch>
void accept_hits(std::string_view chunk, std::uint64_t chunk_offset,
                 const std::vector<std::string>& extensions, FoundOffsets& found,
                 const std::function<void(const ChunkHit&)>& sink, SizeMode mode,
                 NextMatch&& next_match) {
    for (const std::string& ext : extensions) {
        const auto* entry = video_signatures().find(ext);
        if (!entry)
            continue;
        for (const std::string& pattern : entry->header_patterns) {
            std::size_t from = 0;
            for (;;) {
                const std::size_t match = next_match(pattern, from);
                if (match == std::string_view::npos)
                    break;
                from = match + pattern.size();
                const std::uint64_t absolute = chunk_offset + match;
                if (absolute < entry->header_offset)
                    continue; // the file would start before the source
                const std::uint64_t start = absolute - entry->header_offset;
                if (found.count(start))
                    continue;
                if (!passes_format_test(*entry, chunk, match, mode))
                    continue;
                found.insert(start);
                sink(ChunkHit{ext, start, match, pattern.size()});
            }
        }
    }
}

} // namespace reelsift::search_detail
