/*
 * Looks through one chunk of a source for the header patterns of the selected keys and reports
 * accepted matches to a sink as file starts. The public functions choose a kernel and a size mode.
 * search_in_mode then records pattern occurrences in one pass, and accept_hits walks them key by
 * key, dropping starts already in FoundOffsets and those the format test refuses. The reference
 * functions share that walk but scan the chunk anew for each request. A caller that keeps one
 * FoundOffsets across overlapping chunks gets a start reported once.
 */
#include "chunk_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "chunk_search_kernel.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace reelsift {

namespace {

// Position of the first occurrence of `pattern` in `hay` at or after `from`, or npos.
std::size_t find_pattern(std::string_view hay, std::string_view pattern, std::size_t from) {
    if (pattern.size() == 1) {
        // Must come before the subtraction below: with `from` past the end, the unsigned length
        // would wrap and memchr would read beyond the chunk.
        if (from >= hay.size())
            return std::string_view::npos;
        const void* p = std::memchr(hay.data() + from, pattern[0], hay.size() - from);
        return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data())
                 : std::string_view::npos;
    }
    return hay.find(pattern, from);
}

// A key with no unit, or whose unit has no accept function, passes on its pattern match alone.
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
    // Hits reach the sink by key and then by pattern, not by offset; ExactSizes::add_chunk sorts
    // them for that reason. Where two keys lead to the same start, the one listed first takes it
    // if its test passes.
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
                // Moves on before the checks below, so a `continue` cannot meet the same match
                // again. Stepping over the whole pattern keeps its matches from overlapping: "aa"
                // in "aaaa" gives 0 and 2, not 1.
                from = match + pattern.size();
                const std::uint64_t absolute = chunk_offset + match;
                if (absolute < entry->header_offset)
                    continue; // the file would start before the source
                // Cannot wrap after the check above. With a header_offset of 4, a match at place 4
                // of a chunk at 1000 is absolute 1004 and gives start 1000.
                const std::uint64_t start = absolute - entry->header_offset;
                if (found.count(start))
                    continue;
                // A start refused here is not recorded, so a later pattern or key can still claim
                // it.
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

#if defined(__SSE2__) || defined(_M_X64)
#define REELSIFT_SSE2_KERNEL 1
struct Sse2 {
    using type = __m128i;
    static constexpr std::size_t width = 16;
    // Unaligned, because find_candidates loads at i, i + 1 and i + 2, which cannot all be
    // multiples of 16.
    static type load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static type splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static type eq(type a, type b) { return _mm_cmpeq_epi8(a, b); }
    static type and_(type a, type b) { return _mm_and_si128(a, b); }
    static type or_(type a, type b) { return _mm_or_si128(a, b); }
    static type zero() { return _mm_setzero_si128(); }
    // eq sets matching bytes to 0xFF, and movemask collects the top bits: byte 0 goes to bit 0,
    // and bits 16 to 31 stay zero.
    static std::uint32_t mask(type v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
    // `mask` must not be zero, as countr_zero would then give 32, a place outside the vector.
    static unsigned lowest_bit(std::uint32_t mask) {
        return static_cast<unsigned>(std::countr_zero(mask));
    }
};

std::size_t find_candidates_sse2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                                 const search_detail::PrefixFilter& filter, std::uint32_t* out,
                                 std::size_t capacity) {
    return search_detail::find_candidates<Sse2>(bytes, size, from, filter, out, capacity);
}
#endif

bool cpu_has_avx2() {
#if defined(REELSIFT_AVX2_KERNEL)
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7)
        return false;
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
    // The order of the tests matters: _xgetbv faults where the OSXSAVE bit is off, so it is
    // reached only once that bit was seen.
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) // the system saves the wide registers
        return false;
    __cpuidex(info, 7, 0);
    return (info[1] & (1 << 5)) != 0;
#else
    return __builtin_cpu_supports("avx2"); // checks the system's support of the registers too
#endif
#else
    return false;
#endif
}

// Every occurrence of each distinct pattern of the selected keys, in increasing order, found
// in one pass: a vector filter over the patterns' first bytes (three, or fewer for shorter
// patterns) picks the few places worth comparing in full.
class OccurrenceIndex {
public:
    OccurrenceIndex(std::string_view chunk, const std::vector<std::string>& extensions,
                    SearchKernel kernel) {
        // The index keeps addresses and views of the table's strings, not copies, so the table
        // must outlive it.
        for (const std::string& ext : extensions)
            if (const auto* entry = VIDEO_SIGNATURES.find(ext))
                for (const std::string& pattern : entry->header_patterns)
                    add_pattern(pattern);
        collect(chunk, kernel);
    }

    // `pattern` is one of the table's own pattern strings (looked up by address). Asked for
    // one pattern at a time with growing `from`, as the acceptance walk does, it moves on
    // from where it stood.
    std::size_t next(const std::string& pattern, std::size_t from) {
        // Another pattern or a smaller `from` starts over; otherwise the cursor only moves
        // forward, and a pattern's whole walk passes its positions once.
        if (&pattern != cursor_pattern_ || from < cursor_from_) {
            cursor_pattern_ = &pattern;
            cursor_slot_ = slot_of(pattern);
            cursor_ = 0;
        }
        cursor_from_ = from;
        if (cursor_slot_ == kNoSlot)
            return std::string_view::npos;
        const auto& positions = slots_[cursor_slot_].positions;
        // Stored positions may overlap. For "aa" at 0, 1 and 2, the walk gets 0, then asks from 2
        // and skips 1, just as find_pattern would.
        while (cursor_ < positions.size() && positions[cursor_] < from)
            ++cursor_;
        return cursor_ == positions.size() ? std::string_view::npos : positions[cursor_];
    }

private:
    static constexpr std::size_t kNoSlot = static_cast<std::size_t>(-1);

    struct Slot {
        std::string_view pattern;
        std::vector<std::size_t> positions;
    };

    std::size_t slot_of(const std::string& pattern) const {
        for (const auto& [key, index] : by_address_)
            if (key == &pattern)
                return index;
        return kNoSlot;
    }

    void add_pattern(const std::string& pattern) {
        // An empty pattern has no first byte to test, so it gets no slot and next() answers npos
        // for it.
        if (pattern.empty())
            return;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].pattern == pattern) {
                by_address_.emplace_back(&pattern, i); // "moov" stands in two entries
                return;
            }
        // The size before the push is the index the new slot will have.
        by_address_.emplace_back(&pattern, slots_.size());
        slots_.push_back(Slot{pattern, {}});
        first_byte_[static_cast<unsigned char>(pattern[0])] = true;
        // The substring is a temporary that lasts until add_prefix returns, which is enough
        // because the bytes are copied into the columns.
        add_prefix(pattern.substr(0, std::min<std::size_t>(pattern.size(), 3)));
    }

    void add_prefix(std::string_view prefix) {
        search_detail::PrefixFilter& f = filter_;
        for (std::size_t p = 0; p < f.count; ++p) {
            // Lengths are compared first, so "ab" and "abc" stay separate prefixes.
            bool same = f.length[p] == prefix.size();
            for (std::size_t k = 0; same && k < prefix.size(); ++k)
                same =
                    f.column_byte[k][f.column_index[p][k]] == static_cast<unsigned char>(prefix[k]);
            if (same)
                return;
        }
        // A filter lacking this prefix would miss its pattern, so collect() then leaves the filter
        // aside and tests each byte through first_byte_, which covers every slot.
        if (f.count == search_detail::PrefixFilter::kMax) {
            filter_fits_ = false;
            return;
        }
        const std::size_t p = f.count++;
        f.length[p] = static_cast<unsigned char>(prefix.size());
        for (std::size_t k = 0; k < prefix.size(); ++k) {
            const auto byte = static_cast<unsigned char>(prefix[k]);
            std::size_t c = 0;
            // Reuses a byte already in the column. After "fty" and "fre", column 0 holds one 'f'
            // and column 1 holds 't' and 'r'. No column can overflow, since a prefix adds at most
            // one byte to it and there are at most kMax prefixes.
            while (c < f.column_count[k] && f.column_byte[k][c] != byte)
                ++c;
            if (c == f.column_count[k])
                f.column_byte[k][f.column_count[k]++] = byte;
            f.column_index[p][k] = static_cast<unsigned char>(c);
        }
    }

    void collect(std::string_view chunk, SearchKernel kernel) {
        const auto* b = reinterpret_cast<const unsigned char*>(chunk.data());
        const std::size_t n = chunk.size();
        if (slots_.empty())
            return;
        std::size_t i = 0;
        // Stays null for the portable kernel and for one not built in; the last loop then covers
        // the whole chunk.
        search_detail::CandidateKernel filter = nullptr;
#if defined(REELSIFT_SSE2_KERNEL)
        if (kernel == SearchKernel::sse2)
            filter = find_candidates_sse2;
#endif
#if defined(REELSIFT_AVX2_KERNEL)
        if (kernel == SearchKernel::avx2)
            filter = search_detail::find_candidates_avx2;
#endif
        // Candidates are 32-bit positions, so a larger chunk goes byte by byte.
        if (filter && filter_fits_ && n <= UINT32_MAX) {
            std::uint32_t candidates[4096];
            for (;;) {
                const std::size_t before = i;
                const std::size_t count =
                    filter(b, n, i, filter_, candidates, std::size(candidates));
                for (std::size_t k = 0; k < count; ++k)
                    compare_all(b, n, candidates[k]);
                // A filter that stopped for lack of room gets an empty list on the next call and
                // advances. One that stopped for lack of bytes leaves `i` where it was, which ends
                // the loop.
                if (i == before)
                    break;
            }
        }
        // Takes over where the filter stopped, so positions stay in increasing order, as next()
        // needs. With SSE2 and 100 bytes, the last block starts at 80, as 80 + 18 fits but 96 + 18
        // does not; places 96 to 99 are tested here.
        for (; i < n; ++i)
            if (first_byte_[b[i]])
                compare_all(b, n, i);
    }

    // Records every pattern that stands at `at`.
    void compare_all(const unsigned char* b, std::size_t n, std::size_t at) {
        for (Slot& slot : slots_) {
            const std::string_view p = slot.pattern;
            // `at` is below `n`, so the subtraction cannot wrap. The length test keeps memcmp
            // inside the chunk; a pattern cut off by the chunk's end is not recorded.
            if (p.size() <= n - at && b[at] == static_cast<unsigned char>(p[0]) &&
                std::memcmp(b + at, p.data(), p.size()) == 0)
                slot.positions.push_back(at);
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::pair<const std::string*, std::size_t>> by_address_;
    search_detail::PrefixFilter filter_;
    bool filter_fits_ = true;
    bool first_byte_[256] = {};
    const std::string* cursor_pattern_ = nullptr;
    std::size_t cursor_slot_ = kNoSlot;
    std::size_t cursor_ = 0;
    std::size_t cursor_from_ = 0;
};

} // namespace

namespace {

void search_in_mode(SearchKernel kernel, std::span<const std::uint8_t> bytes,
                    std::uint64_t chunk_offset, const std::vector<std::string>& extensions,
                    FoundOffsets& found, const std::function<void(const ChunkHit&)>& sink,
                    SizeMode mode) {
    const std::string_view chunk = as_text(bytes);
    // The whole chunk is searched here, before the first hit is judged.
    OccurrenceIndex index(chunk, extensions, kernel);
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

// Gives the slot holding `offset`, or the free slot where it belongs. The slot count must be a
// power of two for the mask to work, and at least one slot must be free or the probing would not
// end; insert() and grow() see to both.
std::size_t FoundOffsets::slot_of(std::uint64_t offset) const {
    // Fibonacci hashing: the high bits of the product spread nearby offsets apart.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots_[i] != kEmpty && slots_[i] != offset)
        i = (i + 1) & mask;
    return i;
}

bool FoundOffsets::contains(std::uint64_t offset) const {
    if (offset == kEmpty)
        return has_empty_key_;
    // Before the first insert there are no slots, and slot_of must not be called.
    return !slots_.empty() && slots_[slot_of(offset)] == offset;
}

std::pair<std::uint64_t, bool> FoundOffsets::insert(std::uint64_t offset) {
    // kEmpty marks a free slot, so an offset of that value cannot be stored in the table and is
    // kept as a flag instead.
    if (offset == kEmpty) {
        const bool added = !has_empty_key_;
        has_empty_key_ = true;
        size_ += added ? 1 : 0;
        return {offset, added};
    }
    // Keeps the table at most half full: 64 slots take 32 offsets, and the next insert doubles
    // them. It must run before slot_of, because growing moves the slots.
    if ((size_ + 1) * 2 > slots_.size())
        grow();
    const std::size_t i = slot_of(offset);
    if (slots_[i] == offset)
        return {offset, false};
    slots_[i] = offset;
    ++size_;
    return {offset, true};
}

void FoundOffsets::grow() {
    // Sizes run 64, 128, 256 and so on. Offsets are placed anew because the wider mask changes
    // their slots; size_ is unaffected.
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
    old.swap(slots_);
    for (std::uint64_t v : old)
        if (v != kEmpty)
            slots_[slot_of(v)] = v;
}

void FoundOffsets::clear() {
    std::fill(slots_.begin(), slots_.end(), kEmpty); // the table keeps its size
    size_ = 0;
    has_empty_key_ = false;
}

std::vector<std::uint64_t> FoundOffsets::sorted() const {
    std::vector<std::uint64_t> out;
    out.reserve(size_);
    for_each([&](std::uint64_t v) { out.push_back(v); });
    std::sort(out.begin(), out.end());
    return out;
}

bool FoundOffsets::operator==(const FoundOffsets& other) const {
    // With equal sizes, finding each of this set's offsets in the other proves the sets equal,
    // whatever their table sizes or insertion order.
    if (size_ != other.size_)
        return false;
    bool same = true;
    for_each([&](std::uint64_t v) { same = same && other.contains(v); });
    return same;
}

std::vector<SearchKernel> supported_search_kernels() {
    // The order matters: best_search_kernel takes the last entry, so wider kernels come later. The
    // portable one is always there, so the list is never empty.
    std::vector<SearchKernel> out{SearchKernel::portable};
#if defined(REELSIFT_SSE2_KERNEL)
    out.push_back(SearchKernel::sse2);
#endif
    if (cpu_has_avx2())
        out.push_back(SearchKernel::avx2);
    return out;
}

SearchKernel best_search_kernel() {
    // Set on the first call, so the processor is queried once here.
    static const SearchKernel best = supported_search_kernels().back();
    return best;
}

const char* search_kernel_name(SearchKernel kernel) {
    switch (kernel) {
    case SearchKernel::sse2:
        return "sse2";
    case SearchKernel::avx2:
        return "avx2";
    case SearchKernel::portable:
        break;
    }
    return "portable";
}

void search_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                  const std::vector<std::string>& extensions, FoundOffsets& found,
                  const std::function<void(const ChunkHit&)>& sink) {
    search_in_mode(best_search_kernel(), chunk, chunk_offset, extensions, found, sink,
                   SizeMode::header);
}

void search_chunk_with(SearchKernel kernel, std::span<const std::uint8_t> chunk,
                       std::uint64_t chunk_offset, const std::vector<std::string>& extensions,
                       FoundOffsets& found, const std::function<void(const ChunkHit&)>& sink) {
    // `kernel` should come from supported_search_kernels(), as nothing here checks that the
    // processor can run it.
    search_in_mode(kernel, chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_reference(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                            const std::vector<std::string>& extensions, FoundOffsets& found,
                            const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::header);
}

void search_chunk_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                        const std::vector<std::string>& extensions, FoundOffsets& found,
                        const std::function<void(const ChunkHit&)>& sink) {
    // Differs from search_chunk only in the mode handed to the format tests, which may thus accept
    // other matches.
    search_in_mode(best_search_kernel(), chunk, chunk_offset, extensions, found, sink,
                   SizeMode::exact);
}

void search_chunk_reference_exact(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                                  const std::vector<std::string>& extensions, FoundOffsets& found,
                                  const std::function<void(const ChunkHit&)>& sink) {
    search_reference_in_mode(chunk, chunk_offset, extensions, found, sink, SizeMode::exact);
}

} // namespace reelsift
