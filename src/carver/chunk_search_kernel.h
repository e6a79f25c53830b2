// The candidate filter of the chunk search, one per instruction set the program dispatches
// to: chunk_search.cpp holds the SSE2 one (the x86-64 baseline), written over a small vector
// type; chunk_search_avx2.cpp the AVX2 one, built with its own compiler flags. Internal to
// the search.
//
// Everything here has internal linkage on purpose: the AVX2 file is compiled with AVX2 enabled,
// and an inline function shared with the other files could otherwise be merged by the linker
// into one copy holding AVX2 instructions, run on machines without them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelsift::search_detail {

// The leading bytes (one to three) of every distinct pattern of the selected keys. Column c
// holds the distinct values of the patterns' byte c; each prefix names its bytes by their
// index in the columns, so a byte compared for several prefixes is compared once.
struct PrefixFilter {
    static constexpr std::size_t kMax = 32;
    std::size_t count = 0;
    unsigned char length[kMax] = {};          // 1 to 3
    unsigned char column_index[kMax][3] = {}; // prefix byte k is column_byte[k][column_index[.][k]]
    std::size_t column_count[3] = {};
    unsigned char column_byte[3][kMax] = {};
};

// Fills `out` (room for `capacity` positions, at least 64) with every position of `bytes` at
// which some prefix of `filter` stands, in increasing order, examining positions from `from`
// on. Stops early when `out` could overflow, or when fewer than a vector and two bytes remain.
// Returns the number of positions written; `from` is advanced past the positions examined.
using CandidateKernel = std::size_t (*)(const unsigned char* bytes, std::size_t size,
                                        std::size_t& from, const PrefixFilter& filter,
                                        std::uint32_t* out, std::size_t capacity);

std::size_t find_candidates_avx2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                                 const PrefixFilter& filter, std::uint32_t* out,
                                 std::size_t capacity);

namespace {

// V: a vector type with width, load (unaligned), splat, eq, and_, or_, zero and mask (one bit
// per byte, lowest byte first).
template <class V>
std::size_t find_candidates(const unsigned char* bytes, std::size_t size, std::size_t& from,
                            const PrefixFilter& filter, std::uint32_t* out, std::size_t capacity) {
    typename V::type splat[3][PrefixFilter::kMax];
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t k = 0; k < filter.column_count[c]; ++k)
            splat[c][k] = V::splat(filter.column_byte[c][k]);
    std::size_t written = 0;
    std::size_t i = from;
    for (; i + V::width + 2 <= size && written + V::width <= capacity; i += V::width) {
        typename V::type eq[3][PrefixFilter::kMax];
        for (std::size_t c = 0; c < 3; ++c) {
            const typename V::type b = V::load(bytes + i + c);
            for (std::size_t k = 0; k < filter.column_count[c]; ++k)
                eq[c][k] = V::eq(b, splat[c][k]);
        }
        typename V::type any = V::zero();
        for (std::size_t p = 0; p < filter.count; ++p) {
            typename V::type m = eq[0][filter.column_index[p][0]];
            if (filter.length[p] >= 2)
                m = V::and_(m, eq[1][filter.column_index[p][1]]);
            if (filter.length[p] >= 3)
                m = V::and_(m, eq[2][filter.column_index[p][2]]);
            any = V::or_(any, m);
        }
        std::uint32_t mask = V::mask(any);
        while (mask) {
            out[written++] = static_cast<std::uint32_t>(i + V::lowest_bit(mask));
            mask &= mask - 1;
        }
    }
    from = i;
    return written;
}

} // namespace

} // namespace reelsift::search_detail
