// The chunk search's candidate filter over 64 bytes at a time. This file alone is compiled
// with AVX2 enabled; it runs only after the processor was seen to support AVX2. Everything in
// it but the one entry point has internal linkage (see chunk_search_kernel.h).
#include <immintrin.h>

#include "chunk_search_kernel.h"

namespace reelsift::search_detail {

namespace {

// The buckets that may stand at 32 places, by the places' two nibbles.
__m256i classify(__m256i v, __m256i low_table, __m256i high_table) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    return _mm256_and_si256(_mm256_shuffle_epi8(low_table, lo),
                            _mm256_shuffle_epi8(high_table, hi));
}

// One bit per byte of a and b (a's bytes first) that is not zero.
std::uint64_t nonzero_bytes(__m256i a, __m256i b) {
    const __m256i zero = _mm256_setzero_si256();
    const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
    const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
    return ~(std::uint64_t{hi} << 32 | lo);
}

std::uint64_t set_bytes(__m256i a, __m256i b) {
    const auto lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(a));
    const auto hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
    return std::uint64_t{hi} << 32 | lo;
}

} // namespace

namespace {

constexpr std::size_t kColumns = PrefixFilter::kColumns;

struct Tables {
    __m256i low[kColumns];
    __m256i high[kColumns];
};

constexpr std::size_t kBlock = 64;

// The filter's loop over whole blocks (see below). kMaskLow: the first two places' bytes are
// masked to their low nibble before the lookup.
template <bool kMaskLow>
void scan(const unsigned char* bytes, std::size_t size, std::size_t& from, const Tables& t,
          bool multi, const __m256i* single_splat, std::size_t singles, Candidates& out) {
    auto load = [bytes](std::size_t at) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
    };
    auto first_two = [&t](__m256i v, std::size_t c) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        __m256i lo = v;
        if constexpr (kMaskLow)
            lo = _mm256_and_si256(v, nibble);
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
        return _mm256_and_si256(_mm256_shuffle_epi8(t.low[c], lo),
                                _mm256_shuffle_epi8(t.high[c], hi));
    };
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
            const __m256i a0 = load(i), b0 = load(i + 32);
            if (multi) {
                __m256i a = _mm256_and_si256(first_two(a0, 0), first_two(load(i + 1), 1));
                __m256i b = _mm256_and_si256(first_two(b0, 0), first_two(load(i + 33), 1));
                const __m256i any = _mm256_or_si256(a, b);
                if (!_mm256_testz_si256(any, any)) {
                    for (std::size_t c = 2; c < kColumns; ++c) {
                        a = _mm256_and_si256(a, classify(load(i + c), t.low[c], t.high[c]));
                        b = _mm256_and_si256(b, classify(load(i + 32 + c), t.low[c], t.high[c]));
                    }
                    std::uint64_t mask = nonzero_bytes(a, b);
                    while (mask) {
                        multi_out[multi_count++] = static_cast<std::uint32_t>(
                            i + static_cast<unsigned>(std::countr_zero(mask)));
                        mask &= mask - 1;
                    }
                }
            }
            if (singles) {
                __m256i a = _mm256_cmpeq_epi8(a0, single_splat[0]);
                __m256i b = _mm256_cmpeq_epi8(b0, single_splat[0]);
                for (std::size_t k = 1; k < singles; ++k) {
                    a = _mm256_or_si256(a, _mm256_cmpeq_epi8(a0, single_splat[k]));
                    b = _mm256_or_si256(b, _mm256_cmpeq_epi8(b0, single_splat[k]));
                }
                append_bits(set_bytes(a, b), static_cast<std::uint32_t>(i), single_out,
                            single_count);
            }
        }
    }
    out.multi_count = multi_count;
    out.single_count = single_count;
    from = i;
}

} // namespace

// The filter in the manner of a nibble-table multi-pattern search: the prefixes of two to
// four bytes are put into eight buckets (by their first byte); for each of the four places a
// 16-entry table per nibble gives the buckets whose byte there may have that nibble, so two
// shuffles and an AND give, for 32 places at once, the buckets that may start there. A place
// is a candidate when some bucket survives all four places. The first two places are tested
// for a whole block of 64 bytes first, and the others only where some bucket survived them:
// in most blocks of most data, no pair of a prefix stands. One-byte patterns are compared
// directly and their places written to a list of their own.
void find_candidates_avx2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                          const PrefixFilter& filter, Candidates& out) {
    alignas(16) unsigned char low[kColumns][16] = {};
    alignas(16) unsigned char high[kColumns][16] = {};
    unsigned char bucket_first[8] = {};
    int buckets = 0;
    unsigned char single[PrefixFilter::kMax];
    std::size_t singles = 0;
    for (std::size_t p = 0; p < filter.count; ++p) {
        const unsigned char first = filter.column_byte[0][filter.column_index[p][0]];
        if (filter.length[p] == 1) {
            single[singles++] = first;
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
        for (std::size_t c = 0; c < kColumns; ++c) {
            if (c < filter.length[p]) {
                const unsigned char b = filter.column_byte[c][filter.column_index[p][c]];
                low[c][b & 15] |= bit;
                high[c][b >> 4] |= bit;
            } else {
                for (int n = 0; n < 16; ++n) {
                    low[c][n] |= bit;
                    high[c][n] |= bit;
                }
            }
        }
    }
    Tables tables;
    for (std::size_t c = 0; c < kColumns; ++c) {
        tables.low[c] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low[c])));
        tables.high[c] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high[c])));
    }
    __m256i single_splat[PrefixFilter::kMax];
    for (std::size_t k = 0; k < singles; ++k)
        single_splat[k] = _mm256_set1_epi8(static_cast<char>(single[k]));
    // A table lookup gives nothing for a byte with its top bit set; where no prefix has such a
    // byte in the first two places, that is the answer wanted, and the low nibble needs no
    // masking there.
    bool top_bit = false;
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t n = 8; n < 16; ++n)
            top_bit = top_bit || high[c][n] != 0;
    if (top_bit)
        scan<true>(bytes, size, from, tables, buckets > 0, single_splat, singles, out);
    else
        scan<false>(bytes, size, from, tables, buckets > 0, single_splat, singles, out);
}

} // namespace reelsift::search_detail
