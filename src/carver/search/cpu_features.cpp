// Which of the search's kernels this processor runs, and their names.
#include "carver/search/chunk_search.h"
#include "carver/search/chunk_search_kernel.h"

namespace reelsift {

namespace {

bool cpu_has_ssse3() {
#if defined(REELSIFT_SSSE3_KERNEL)
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 1);
    return (info[2] & (1 << 9)) != 0; // the 128-bit registers are saved on every x86-64 system
#else
    return __builtin_cpu_supports("ssse3");
#endif
#else
    return false;
#endif
}

bool cpu_has_avx2() {
#if defined(REELSIFT_AVX2_KERNEL)
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 0);
    if (info[0] < 7)
        return false;
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0, avx = (info[2] & (1 << 28)) != 0;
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

} // namespace

std::vector<SearchKernel> supported_search_kernels() {
    std::vector<SearchKernel> out{SearchKernel::portable};
#if defined(REELSIFT_SSE2_KERNEL)
    out.push_back(SearchKernel::sse2);
#endif
    if (cpu_has_ssse3())
        out.push_back(SearchKernel::ssse3);
    if (cpu_has_avx2())
        out.push_back(SearchKernel::avx2);
    return out;
}

SearchKernel best_search_kernel() {
    static const SearchKernel best = supported_search_kernels().back();
    return best;
}

const char* search_kernel_name(SearchKernel kernel) {
    switch (kernel) {
    case SearchKernel::sse2:
        return "sse2";
    case SearchKernel::ssse3:
        return "ssse3";
    case SearchKernel::avx2:
        return "avx2";
    case SearchKernel::portable:
        break;
    }
    return "portable";
}

} // namespace reelsift
