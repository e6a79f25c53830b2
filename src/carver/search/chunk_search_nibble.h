// The chunk search's candidate filter in the manner of a nibble-table multi-pattern search,
// written once over a vector type and built once per instruction set that has a byte shuffle
// (SSSE3 at 16 bytes, AVX2 at 32), each in a file of its own built with that set enabled.
//
// The prefixes of two to four bytes are put into eight buckets (by their first byte); for each
// of the four places a 16-entry table per nibble gives the buckets whose byte there may have
// that nibble, so two shuffles and an AND give, for a whole vector of places at once, the
// buckets that may start there. A place is a candidate when some bucket survives all four
// places. The first two places are tested for a whole block of 64 bytes first, and the others
// only where some bucket survived them: in most blocks of most data, no pair of a prefix
// stands. One-byte patterns are compared directly and their places written to a list of their
// own.
//
// Internal linkage throughout, as in chunk_search_kernel.h: each including file holds its own
// copy, built with its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "carver/search/chunk_search_kernel.h"

namespace reelsift::search_detail {

namespace {

// A compile-time index, of this file's own (a library type's conversion would be shared
// with other files, see chunk_search_kernel.h).
template <std::size_t K> struct Index {
    constexpr operator std::size_t() const { return K; }
};

// f(Index<k>{}) for k = 0 .. N-1, written out at compile time so that the block's vectors
// stay in registers whatever the optimiser's unrolling limits.
template <std::size_t N, class F> inline void for_each_index(F&& f) {
    [&]<std::size_t... k>(std::index_sequence<k...>) {
        (f(Index<k>{}), ...);
    }
    (std::make_index_sequence<N>{});
}

// The filter's tables in bytes, before they are loaded into vectors.
struct NibbleTables {
    static constexpr std::size_t kColumns = PrefixFilter::kColumns;
    alignas(16) unsigned char low[kColumns][16] = {};
    alignas(16) unsigned char high[kColumns][16] = {};
    bool multi = false;   // some prefix of two bytes or more
    bool top_bit = false; // some prefix has a byte with its top bit set in the first two places
    unsigned char single[PrefixFilter::kMax] = {};
    std::size_t singles = 0;
};

inline NibbleTables nibble_tables(const PrefixFilter& filter) {
    NibbleTables t;
    unsigned char bucket_first[8] = {};
    int buckets = 0;
    for (std::size_t p = 0; p < filter.count; ++p) {
        const unsigned char first = filter.column_byte[0][filter.column_index[p][0]];
        if (filter.length[p] == 1) {
            t.single[t.singles++] = first;
            continue;
        }
        int bucket = 0;
        while (bucket < buckets && bucket_first[bucket] != first)
            ++bucket;
        if (bucket == buckets) {
            if (buckets < 8)
                bucket_first[buckets++] = first;
            else
                bucket = 7; // shares the last bucket: more candidates, none missed
        }
        const auto bit = static_cast<unsigned char>(1u << bucket);
        for (std::size_t c = 0; c < NibbleTables::kColumns; ++c) {
            if (c < filter.length[p]) {
                const unsigned char b = filter.column_byte[c][filter.column_index[p][c]];
                t.low[c][b & 15] |= bit;
                t.high[c][b >> 4] |= bit;
            } else {
                for (int n = 0; n < 16; ++n) {
                    t.low[c][n] |= bit;
                    t.high[c][n] |= bit;
                }
            }
        }
    }
    t.multi = buckets > 0;
    // A table lookup gives nothing for a byte with its top bit set; where no prefix has such a
    // byte in the first two places, that is the answer wanted, and the low nibble needs no
    // masking there.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 8; n < 16; ++n)
            t.top_bit = t.top_bit || t.high[c][n] != 0;
    return t;
}

// V: a vector type with width (16 or 32 bytes), load (unaligned), table (a 16-byte table in
// every lane), splat, and_, or_, eq, low_nibble, high_nibble, lookup (a byte shuffle within
// each lane: an index with its top bit set gives 0), any (some byte set), nonzero (one bit per
// byte that is not 0, lowest byte first) and mask (one bit per byte with its top bit set).
template <class V> struct NibbleFilter {
    using T = typename V::type;
    static constexpr std::size_t kColumns = PrefixFilter::kColumns;
    static constexpr std::size_t kBlock = 64;
    static constexpr std::size_t kVectors = kBlock / V::width;

    T low[kColumns];
    T high[kColumns];
    T single_splat[PrefixFilter::kMax];
    std::size_t singles = 0;
    bool multi = false;

    // The buckets that may stand at a vector of places, by the places' two nibbles.
    template <bool kMaskLow> T classify(T v, std::size_t c) const {
        const T lo = kMaskLow ? V::low_nibble(v) : v;
        return V::and_(V::lookup(low[c], lo), V::lookup(high[c], V::high_nibble(v)));
    }

    // The loop over whole blocks. kMaskLow: the first two places' bytes are masked to their low
    // nibble before the lookup (the further places' always are).
    template <bool kMaskLow>
    void scan(const unsigned char* bytes, std::size_t size, std::size_t& from,
              Candidates& out) const {
        std::uint32_t* const multi_out = out.multi;
        std::uint32_t* const single_out = out.single;
        std::size_t multi_count = out.multi_count, single_count = out.single_count;
        std::size_t i = from;
        while (i + kBlock + kColumns - 1 <= size) {
            // Each block adds at most kBlock positions to a list, plus the slack append_bits
            // writes past them.
            const std::size_t used = multi_count > single_count ? multi_count : single_count;
            if (used + kBlock + 2 > out.capacity)
                break;
            const std::size_t blocks = (out.capacity - used - 2) / kBlock;
            const std::size_t whole = (size - (kColumns - 1) - i) / kBlock;
            const std::size_t stop = i + kBlock * (blocks < whole ? blocks : whole);
            for (; i < stop; i += kBlock) {
                const unsigned char* const block = bytes + i;
                T first[kVectors];
                for_each_index<kVectors>([&](auto k) { first[k] = V::load(block + k * V::width); });
                if (multi) {
                    T match[kVectors];
                    T any = V::zero();
                    for_each_index<kVectors>([&](auto k) {
                        match[k] =
                            V::and_(classify<kMaskLow>(first[k], 0),
                                    classify<kMaskLow>(V::load(block + k * V::width + 1), 1));
                        any = V::or_(any, match[k]);
                    });
                    if (V::any(any)) {
                        std::uint64_t mask = 0;
                        for_each_index<kVectors>([&](auto k) {
                            for (std::size_t c = 2; c < kColumns; ++c)
                                match[k] = V::and_(
                                    match[k], classify<true>(V::load(block + k * V::width + c), c));
                            mask |= std::uint64_t{V::nonzero(match[k])} << (k * V::width);
                        });
                        while (mask) {
                            multi_out[multi_count++] =
                                static_cast<std::uint32_t>(i + lowest_one(mask));
                            mask &= mask - 1;
                        }
                    }
                }
                if (singles) {
                    std::uint64_t mask = 0;
                    for_each_index<kVectors>([&](auto k) {
                        T hit = V::eq(first[k], single_splat[0]);
                        for (std::size_t s = 1; s < singles; ++s)
                            hit = V::or_(hit, V::eq(first[k], single_splat[s]));
                        mask |= std::uint64_t{V::mask(hit)} << (k * V::width);
                    });
                    append_bits(mask, static_cast<std::uint32_t>(i), single_out, single_count);
                }
            }
        }
        out.multi_count = multi_count;
        out.single_count = single_count;
        from = i;
    }
};

template <class V>
void find_candidates_nibble(const unsigned char* bytes, std::size_t size, std::size_t& from,
                            const PrefixFilter& filter, Candidates& out) {
    const NibbleTables t = nibble_tables(filter);
    NibbleFilter<V> f;
    for (std::size_t c = 0; c < NibbleTables::kColumns; ++c) {
        f.low[c] = V::table(t.low[c]);
        f.high[c] = V::table(t.high[c]);
    }
    for (std::size_t s = 0; s < t.singles; ++s)
        f.single_splat[s] = V::splat(t.single[s]);
    f.singles = t.singles;
    f.multi = t.multi;
    if (t.top_bit)
        f.template scan<true>(bytes, size, from, out);
    else
        f.template scan<false>(bytes, size, from, out);
}

} // namespace

} // namespace reelsift::search_detail
