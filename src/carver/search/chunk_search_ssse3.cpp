// The chunk search's nibble-table filter (chunk_search_nibble.h) over 16-byte vectors, for
// processors with SSSE3's byte shuffle but without AVX2. This file alone is compiled with
// SSSE3 enabled; it runs only after the processor was seen to support SSSE3. Everything in it
// but the one entry point has internal linkage.
#include <tmmintrin.h>

#include "carver/search/chunk_search_nibble.h"

namespace reelsift::search_detail {

namespace {

struct Ssse3 {
    using type = __m128i;
    static constexpr std::size_t width = 16;
    static type load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static type table(const unsigned char* sixteen) {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(sixteen));
    }
    static type splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static type zero() { return _mm_setzero_si128(); }
    static type and_(type a, type b) { return _mm_and_si128(a, b); }
    static type or_(type a, type b) { return _mm_or_si128(a, b); }
    static type eq(type a, type b) { return _mm_cmpeq_epi8(a, b); }
    static type low_nibble(type v) { return _mm_and_si128(v, _mm_set1_epi8(0x0F)); }
    static type high_nibble(type v) {
        return _mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F));
    }
    static type lookup(type table, type index) { return _mm_shuffle_epi8(table, index); }
    // (a test of all bits is SSE4.1's: here a comparison with zero)
    static bool any(type v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero())) != 0xFFFF; }
    static std::uint32_t nonzero(type v) {
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero()))) & 0xFFFFu;
    }
    static std::uint32_t mask(type v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

} // namespace

void find_candidates_ssse3(const unsigned char* bytes, std::size_t size, std::size_t& from,
                           const PrefixFilter& filter, Candidates& out) {
    find_candidates_nibble<Ssse3>(bytes, size, from, filter, out);
}

} // namespace reelsift::search_detail
