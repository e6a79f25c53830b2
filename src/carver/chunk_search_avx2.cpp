// The chunk search's candidate filter over 32 bytes at a time. This file alone is compiled
// with AVX2 enabled; it runs only after the processor was seen to support AVX2. Everything in
// it but the one entry point has internal linkage (see chunk_search_kernel.h).
#include <immintrin.h>

#include "chunk_search_kernel.h"

namespace reelsift::search_detail {

namespace {

unsigned lowest_bit(std::uint32_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
    unsigned long index;
    _BitScanForward(&index, mask);
    return static_cast<unsigned>(index);
#else
    return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}

} // namespace

// The filter in the manner of a nibble-table multi-pattern search: the prefixes of two or
// three bytes are put into eight buckets (by their first byte); for each of the three places
// a 16-entry table per nibble gives the buckets whose byte there may have that nibble, so two
// shuffles and an AND give, for 32 places at once, the buckets that may start there. A place
// is a candidate when some bucket survives all three places. One-byte prefixes are compared
// directly. The candidates are a superset of the places where a prefix stands; the caller
// compares them in full.
std::size_t find_candidates_avx2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                                 const PrefixFilter& filter, std::uint32_t* out,
                                 std::size_t capacity) {
    alignas(16) unsigned char low[3][16] = {};
    alignas(16) unsigned char high[3][16] = {};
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
        for (std::size_t c = 0; c < 3; ++c) {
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
    __m256i low_table[3], high_table[3];
    for (std::size_t c = 0; c < 3; ++c) {
        low_table[c] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(low[c])));
        high_table[c] =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(high[c])));
    }
    __m256i single_splat[PrefixFilter::kMax];
    for (std::size_t k = 0; k < singles; ++k)
        single_splat[k] = _mm256_set1_epi8(static_cast<char>(single[k]));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();

    std::size_t written = 0;
    std::size_t i = from;
    for (; i + 34 <= size && written + 32 <= capacity; i += 32) {
        __m256i survivors = _mm256_set1_epi8(static_cast<char>(0xFF));
        __m256i first = zero;
        for (std::size_t c = 0; c < 3; ++c) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + c));
            if (c == 0)
                first = v;
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            survivors = _mm256_and_si256(survivors,
                                         _mm256_and_si256(_mm256_shuffle_epi8(low_table[c], lo),
                                                          _mm256_shuffle_epi8(high_table[c], hi)));
        }
        std::uint32_t mask =
            ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(survivors, zero)));
        for (std::size_t k = 0; k < singles; ++k)
            mask |= static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(first, single_splat[k])));
        while (mask) {
            out[written++] = static_cast<std::uint32_t>(i + lowest_bit(mask));
            mask &= mask - 1;
        }
    }
    from = i;
    return written;
}

} // namespace reelsift::search_detail
