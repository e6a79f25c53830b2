#include "carver/platform/memory.h"

#include <cstdlib> // defines __GLIBC__ with the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace reelsift::platform {

void keep_batches_in_the_heap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void give_back_free_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace reelsift::platform
