#include "chunk_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reelsift {

namespace {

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

bool passes_format_test(const SignatureEntry& entry, std::string_view chunk, std::size_t match,
                        SizeMode mode) {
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
        const auto* entry = VIDEO_SIGNATURES.find(ext);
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

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Every occurrence of each distinct pattern of the selected keys, in increasing order, found
// in one pass: a 65,536-bit table of the patterns' first two bytes picks the few places worth
// comparing; one-byte patterns are found with memchr.
class OccurrenceIndex {
public:
    OccurrenceIndex(std::string_view chunk, const std::vector<std::string>& extensions) {
        for (const std::string& ext : extensions)
            if (const auto* entry = VIDEO_SIGNATURES.find(ext))
                for (const std::string& pattern : entry->header_patterns)
                    add_pattern(pattern);
        collect(chunk);
    }

    // `pattern` is one of the table's own pattern strings (looked up by address).
    std::size_t next(const std::string& pattern, std::size_t from) const {
        for (const auto& [key, index] : by_address_) {
            if (key != &pattern)
                continue;
            const auto& positions = slots_[index].positions;
            const auto it = std::lower_bound(positions.begin(), positions.end(), from);
            return it == positions.end() ? std::string_view::npos : *it;
        }
        return std::string_view::npos;
    }

private:
    struct Slot {
        std::string_view pattern;
        std::vector<std::size_t> positions;
    };

    void add_pattern(const std::string& pattern) {
        if (pattern.empty())
            return;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].pattern == pattern) {
                by_address_.emplace_back(&pattern, i); // "moov" stands in two entries
                return;
            }
        by_address_.emplace_back(&pattern, slots_.size());
        slots_.push_back(Slot{pattern, {}});
        if (pattern.size() >= 2) {
            Prefix p{{0, 0, 0}, pattern.size() >= 3 ? 3 : 2};
            for (int k = 0; k < p.length; ++k)
                p.bytes[k] = static_cast<unsigned char>(pattern[k]);
            if (std::find(prefixes_.begin(), prefixes_.end(), p) == prefixes_.end())
                prefixes_.push_back(p);
        }
    }

    void collect(std::string_view chunk) {
        const auto* b = reinterpret_cast<const unsigned char*>(chunk.data());
        const std::size_t n = chunk.size();
        for (Slot& slot : slots_) {
            if (slot.pattern.size() != 1)
                continue;
            const void* p = b;
            std::size_t at = 0;
            while (at < n && (p = std::memchr(b + at, slot.pattern[0], n - at))) {
                at = static_cast<std::size_t>(static_cast<const unsigned char*>(p) - b);
                slot.positions.push_back(at++);
            }
        }
        if (prefixes_.empty())
            return;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Sixteen starting places at a time: a bit for every place where the first three bytes
        // (two for a two-byte pattern) of some pattern stand; only those are compared in full.
        struct Wide {
            __m128i byte[3];
            bool three;
        };
        Wide wide[kMaxPrefixes];
        std::size_t count = 0;
        for (std::size_t k = 0; k < prefixes_.size() && k < kMaxPrefixes; ++k) {
            const Prefix& p = prefixes_[k];
            wide[count++] = Wide{{_mm_set1_epi8(static_cast<char>(p.bytes[0])),
                                  _mm_set1_epi8(static_cast<char>(p.bytes[1])),
                                  _mm_set1_epi8(static_cast<char>(p.bytes[2]))},
                                 p.length == 3};
        }
        const bool wide_fits = prefixes_.size() <= kMaxPrefixes;
        for (; wide_fits && i + 18 <= n; i += 16) {
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
            const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 2));
            __m128i any = _mm_setzero_si128();
            for (std::size_t k = 0; k < count; ++k) {
                const Wide& w = wide[k];
                __m128i m =
                    _mm_and_si128(_mm_cmpeq_epi8(b0, w.byte[0]), _mm_cmpeq_epi8(b1, w.byte[1]));
                if (w.three)
                    m = _mm_and_si128(m, _mm_cmpeq_epi8(b2, w.byte[2]));
                any = _mm_or_si128(any, m);
            }
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(any));
            while (mask) {
                const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
                mask &= mask - 1;
                compare_all(b, n, at);
            }
        }
#endif
        for (; i + 1 < n; ++i)
            compare_all(b, n, i);
    }

    // Records every pattern of two or more bytes that stands at `at`.
    void compare_all(const unsigned char* b, std::size_t n, std::size_t at) {
        for (Slot& slot : slots_) {
            const std::string_view p = slot.pattern;
            if (p.size() >= 2 && p.size() <= n - at && b[at] == static_cast<unsigned char>(p[0]) &&
                std::memcmp(b + at, p.data(), p.size()) == 0)
                slot.positions.push_back(at);
        }
    }

    struct Prefix {
        unsigned char bytes[3];
        int length;
        bool operator==(const Prefix&) const = default;
    };

    std::vector<Slot> slots_;
    std::vector<std::pair<const std::string*, std::size_t>> by_address_;
    static constexpr std::size_t kMaxPrefixes = 32;
    std::vector<Prefix> prefixes_; // distinct leading bytes of the patterns of 2+ bytes
};

} // namespace

namespace {

void search_in_mode(std::span<const std::uint8_t> bytes, std::uint64_t chunk_offset,
                    const std::vector<std::string>& extensions, FoundOffsets& found,
                    const std::function<void(const ChunkHit&)>& sink, SizeMode mode) {
    const std::string_view chunk = as_text(bytes);
    const OccurrenceIndex index(chunk, extensions);
    accept_hits(
        chunk, chunk_offset, extensions, found, sink, mode,
        [&](const std::string& pattern, std::size_t from) { return index.next(pattern, from); });
}

void search_reference_in_mode(std::span<const std::uint8_t> bytes, std::uint64_t chunk_offset,
                              const std::vector<std::string>& extensions, FoundOffsets& found,
                              const std::function<void(const ChunkHit&)>& sink, SizeMode mode) {
    const std::string_view chunk = as_text(bytes);
    accept_hits(chunk, chunk_offset, extensions, found, sink, mode,
                [&](const std::string& pattern, std::size_t from) {
                    return find_pattern(chunk, pattern, from);
                });
}

} // namespace

void search_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                  const std::vector<std::string>& extensions, FoundOffsets& found,
                  const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_reference(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                            const std::vector<std::string>& extensions, FoundOffsets& found,
                            const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                        const std::vector<std::string>& extensions, FoundOffsets& found,
                        const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::exact);
}

void search_chunk_reference_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                                  const std::vector<std::string>& extensions, FoundOffsets& found,
                                  const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::exact);
}

} // namespace reelsift
