// The chunk search's nibble-table filter (chunk_search_nibble.h) over 32-byte vectors. This
// file alone is compiled with AVX2 enabled; it runs only after the processor was seen to
// support AVX2. Everything in it but the one entry point has internal linkage.
#include <immintrin.h>

#include "carver/search/chunk_search_nibble.h"

namespace reelsift::search_detail {

namespace {

struct Avx2 {
    using type = __m256i;
    static constexpr std::size_t width = 32;
    static type load(const unsigned char* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static type table(const unsigned char* sixteen) {
        return _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i*>(sixteen)));
    }
    static type splat(unsigned char b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    static type zero() { return _mm256_setzero_si256(); }
    static type and_(type a, type b) { return _mm256_and_si256(a, b); }
    static type or_(type a, type b) { return _mm256_or_si256(a, b); }
    static type eq(type a, type b) { return _mm256_cmpeq_epi8(a, b); }
    static type low_nibble(type v) { return _mm256_and_si256(v, _mm256_set1_epi8(0x0F)); }
    static type high_nibble(type v) {
        return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    }
    static type lookup(type table, type index) { return _mm256_shuffle_epi8(table, index); }
    static bool any(type v) { return !_mm256_testz_si256(v, v); }
    static std::uint32_t nonzero(type v) {
        return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero())));
    }
    static std::uint32_t mask(type v) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
    }
};

} // namespace

void find_candidates_avx2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                          const PrefixFilter& filter, Candidates& out) {
    find_candidates_nibble<Avx2>(bytes, size, from, filter, out);
}

} // namespace reelsift::search_detail
