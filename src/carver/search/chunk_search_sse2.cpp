// The chunk search's candidate filter over SSE2's 16-byte vectors, the x86-64 baseline.
#include "carver/search/chunk_search_kernel.h"

#if defined(REELSIFT_SSE2_KERNEL)
#include <emmintrin.h>
#endif

namespace reelsift::search_detail {

#if defined(REELSIFT_SSE2_KERNEL)

namespace {

// Equal bytes come out of eq as 0xFF and others as 0, so and_ and or_ combine whole comparisons
// and mask can read one bit per byte.
struct Sse2 {
    using type = __m128i;
    // The last load of a step starts 3 bytes in, so 16 + 3 = 19 bytes must remain.
    static constexpr std::size_t width = 16;
    static type load(const unsigned char* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static type splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
    static type eq(type a, type b) { return _mm_cmpeq_epi8(a, b); }
    static type and_(type a, type b) { return _mm_and_si128(a, b); }
    static type or_(type a, type b) { return _mm_or_si128(a, b); }
    static type zero() { return _mm_setzero_si128(); }
    static bool none(type v) { return _mm_movemask_epi8(v) == 0; }
    // Bits 16 to 31 stay 0; matches at bytes 0 and 5 give 0x21.
    static std::uint32_t mask(type v) { return static_cast<std::uint32_t>(_mm_movemask_epi8(v)); }
};

} // namespace

void find_candidates_sse2(const unsigned char* bytes, std::size_t size, std::size_t& from,
                          const PrefixFilter& filter, Candidates& out) {
    find_candidates<Sse2>(bytes, size, from, filter, out);
}
#endif

} // namespace reelsift::search_detail
