/*
 * Computes a region's end, comparing before adding so the sum can't wrap.
 */
#include "carver/model/scan_options.h"

namespace reelsift {

std::uint64_t ScanRegion::end() const {
    if (!length)
        return UINT64_MAX;
    return *length > UINT64_MAX - offset ? UINT64_MAX : offset + *length;
}

} // namespace reelsift
