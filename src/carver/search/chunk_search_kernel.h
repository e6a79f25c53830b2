// The candidate filter of the chunk search, one per instruction set the program dispatches
// to: chunk_search_sse2.cpp holds the SSE2 one (the x86-64 baseline), written over a small vector
// type; chunk_search_ssse3.cpp and chunk_search_avx2.cpp the nibble-table one
// (chunk_search_nibble.h) at 16 and 32 bytes, each built with its own compiler flags. Internal
// to the search.
//
// Everything here has internal linkage on purpose: the SSSE3 and AVX2 files are compiled with
// those sets enabled, and an inline function shared with the other files could otherwise be
// merged by the linker into one copy holding their instructions, run on machines without them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace reelsift::search_detail {

// The leading bytes (one to four) of every distinct pattern of the selected keys. Column c
// holds the distinct values of the patterns' byte c; each prefix names its bytes by their
// index in the columns. A prefix of one byte is a whole pattern of one byte.
struct PrefixFilter {
    static constexpr std::size_t kMax = 32;
    static constexpr std::size_t kColumns = 4;
    std::size_t count = 0;
    unsigned char length[kMax] = {}; // 1 to kColumns
    // prefix byte k is column_byte[k][column_index[.][k]]
    unsigned char column_index[kMax][kColumns] = {};
    std::size_t column_count[kColumns] = {};
    unsigned char column_byte[kColumns][kMax] = {};
};

// What one call of a filter hands back, in two lists of increasing positions: `multi`, the
// places where a prefix of two bytes or more may stand (a superset: the caller compares them
// in full), and `single`, the places where a one-byte pattern stands (exact: nothing is left
// to compare). Each list has room for `capacity` positions, at least 128.
struct Candidates {
    std::uint32_t* multi = nullptr;
    std::uint32_t* single = nullptr;
    std::size_t capacity = 0;
    std::size_t multi_count = 0;
    std::size_t single_count = 0;
};

// Fills `out` with the candidates of `bytes` from `from` on. Stops early when a list could
// overflow, or when fewer than the filter's block (a few vectors) remain; the caller goes on
// from `from`, which is advanced past the positions examined.
using CandidateKernel = void (*)(const unsigned char* bytes, std::size_t size, std::size_t& from,
                                 const PrefixFilter& filter, Candidates& out);

#if defined(__SSE2__) || defined(_M_X64)
#define REELSIFT_SSE2_KERNEL 1
void find_candidates_sse2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                          const PrefixFilter& filter, Candidates& out);
#endif
void find_candidates_ssse3(const unsigned char* bytes, std::size_t size, std::size_t& from,
                           const PrefixFilter& filter, Candidates& out);
void find_candidates_avx2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                          const PrefixFilter& filter, Candidates& out);

namespace {

// The bit counts of the filters' masks, written here rather than taken from <bit>: the
// library's templates have copies the linker may share between files, and in an unoptimised
// build the copy made in a file built with AVX2 (which brings the popcnt instruction) could be
// the one the other kernels call, on processors without it.
inline std::size_t count_ones(std::uint64_t v) {
#if defined(_MSC_VER) && !defined(__clang__) && defined(__AVX2__)
    return static_cast<std::size_t>(__popcnt64(v));
#elif defined(_MSC_VER) && !defined(__clang__)
    v = v - ((v >> 1) & 0x5555555555555555ULL);
    v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<std::size_t>((v * 0x0101010101010101ULL) >> 56);
#else
    return static_cast<std::size_t>(__builtin_popcountll(v));
#endif
}

// The index of the lowest set bit of `v`, which is not 0.
inline unsigned lowest_one(std::uint64_t v) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward64(&index, v);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctzll(v));
#endif
}

// Appends `base` plus the index of every set bit of `mask`, lowest first, to `out` at
// `count`. Writes two entries whatever the mask (the list keeps room for them), so that the
// usual none, one or two bits cost no branch. (The top bit or'ed in gives the count of
// trailing zeros of an empty mask a value without a test for zero; that entry is not counted.)
inline void append_bits(std::uint64_t mask, std::uint32_t base, std::uint32_t* out,
                        std::size_t& count) {
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    const std::size_t bits = count_ones(mask);
    std::uint32_t* o = out + count;
    o[0] = base + lowest_one(mask | kTop);
    mask &= mask - 1;
    o[1] = base + lowest_one(mask | kTop);
    mask &= mask - 1;
    for (std::size_t k = 2; k < bits; ++k) {
        o[k] = base + lowest_one(mask);
        mask &= mask - 1;
    }
    count += bits;
}

// V: a vector type with width, load (unaligned), splat, eq, and_, or_, zero, none (no byte
// set) and mask (one bit per byte, lowest byte first).
//
// Each prefix's first two bytes are compared first; only a block where some pair stands has
// the prefixes' further bytes compared, so data without those pairs costs two columns, not
// four.
template <class V>
void find_candidates(const unsigned char* bytes, std::size_t size, std::size_t& from,
                     const PrefixFilter& filter, Candidates& out) {
    constexpr std::size_t kColumns = PrefixFilter::kColumns;
    typename V::type splat[PrefixFilter::kMax][kColumns], single[PrefixFilter::kMax];
    std::size_t length[PrefixFilter::kMax];
    std::size_t multis = 0, singles = 0;
    for (std::size_t p = 0; p < filter.count; ++p) {
        auto byte = [&](std::size_t c) { return filter.column_byte[c][filter.column_index[p][c]]; };
        if (filter.length[p] == 1) {
            single[singles++] = V::splat(byte(0));
            continue;
        }
        length[multis] = filter.length[p];
        for (std::size_t c = 0; c < filter.length[p]; ++c)
            splat[multis][c] = V::splat(byte(c));
        ++multis;
    }
    std::size_t i = from;
    for (; i + V::width + kColumns - 1 <= size && out.multi_count + V::width + 2 <= out.capacity &&
           out.single_count + V::width + 2 <= out.capacity;
         i += V::width) {
        typename V::type b[kColumns];
        b[0] = V::load(bytes + i);
        if (multis) {
            b[1] = V::load(bytes + i + 1);
            typename V::type any = V::zero();
            for (std::size_t m = 0; m < multis; ++m)
                any = V::or_(any, V::and_(V::eq(b[0], splat[m][0]), V::eq(b[1], splat[m][1])));
            if (!V::none(any)) {
                for (std::size_t c = 2; c < kColumns; ++c)
                    b[c] = V::load(bytes + i + c);
                any = V::zero();
                for (std::size_t m = 0; m < multis; ++m) {
                    typename V::type match = V::eq(b[0], splat[m][0]);
                    for (std::size_t c = 1; c < length[m]; ++c)
                        match = V::and_(match, V::eq(b[c], splat[m][c]));
                    any = V::or_(any, match);
                }
                append_bits(V::mask(any), static_cast<std::uint32_t>(i), out.multi,
                            out.multi_count);
            }
        }
        if (singles) {
            typename V::type any = V::zero();
            for (std::size_t s = 0; s < singles; ++s)
                any = V::or_(any, V::eq(b[0], single[s]));
            if (const std::uint32_t mask = V::mask(any))
                append_bits(mask, static_cast<std::uint32_t>(i), out.single, out.single_count);
        }
    }
    from = i;
}

} // namespace

} // namespace reelsift::search_detail
