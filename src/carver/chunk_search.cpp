#include "chunk_search.h"

#include <algorithm>
#include <cstring>

namespace reelsift {

namespace {

constexpr std::size_t kTsPacket = 188;

// Position of the first occurrence of `pattern` in `hay` at or after `from`, or npos.
std::size_t find_pattern(std::string_view hay, std::string_view pattern, std::size_t from) {
    if (pattern.size() == 1) {
        if (from >= hay.size())
            return std::string_view::npos;
        const void* p = std::memchr(hay.data() + from, pattern[0], hay.size() - from);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data())
                 : std::string_view::npos;
    }
    return hay.find(pattern, from);
}

bool passes_format_test(std::string_view ext, const SignatureEntry& entry, std::string_view chunk,
                        std::size_t match) {
    const std::size_t left = chunk.size() - match;
    if (ext == ".avi") {
        // Too close to the chunk's end to look: accepted untested.
        if (left < 12 || !entry.secondary_pattern)
            return true;
        return chunk.substr(match + 8, 4) == *entry.secondary_pattern;
    }
    if (ext == ".ts") {
        // The room asked for is three packets, although the test looks at two sync bytes.
        if (left < 3 * kTsPacket)
            return true;
        return chunk[match + kTsPacket] == 0x47 && chunk[match + 2 * kTsPacket] == 0x47;
    }
    return true;
}

}  // namespace

void search_chunk(std::span<const std::uint8_t> bytes, std::uint64_t chunk_offset,
                  const std::vector<std::string>& extensions, FoundOffsets& found,
                  const std::function<void(const ChunkHit&)>& sink) {
    const std::string_view chunk(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string& ext : extensions) {
        const auto* entry = VIDEO_SIGNATURES.find(ext);
        if (!entry)
            continue;
        for (const std::string& pattern : entry->header_patterns) {
            std::size_t from = 0;
            for (;;) {
                const std::size_t match = find_pattern(chunk, pattern, from);
                if (match == std::string_view::npos)
                    break;
                from = match + pattern.size();
                const std::uint64_t absolute = chunk_offset + match;
                if (absolute < entry->header_offset)
                    continue;  // the file would start before the source
                const std::uint64_t start = absolute - entry->header_offset;
                if (found.count(start))
                    continue;
                if (!passes_format_test(ext, *entry, chunk, match))
                    continue;
                found.insert(start);
                sink(ChunkHit{ext, start, match, pattern.size()});
            }
        }
    }
}

}  // namespace reelsift
