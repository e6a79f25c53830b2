// ASF (WMV): a Header Object, a Data Object and the index objects that follow it.
#include <cstring>

#include "carver/formats/asf_objects.h"
#include "carver/formats/byte_order.h"
#include "carver/formats/format_unit.h"
#include "carver/io/byte_source.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

// What the header estimate gives when the header cannot tell.
constexpr std::uint64_t kWmvDefaultEstimate = 20971520; // 20 MiB

using formats::le;

// Takes the 64-bit value at offset 16 as the estimate only when it lies strictly between 1024 and
// 2147483648. A short read, an exception or a value outside that range gives the default instead,
// so nothing is thrown out of this noexcept function.
std::uint64_t estimate_wmv_size(const EstimateSource& source, std::uint64_t start) noexcept {
    try {
        const Bytes b = source.read(start + 16, 8);
        if (b.size() == 8) {
            const std::uint64_t v = le(b.data(), 8);
            if (v > 1024 && v < 2147483648ULL)
                return v;
        }
    } catch (...) {
    }
    return kWmvDefaultEstimate;
}

namespace {

using formats::AsfGuid;
using formats::kAsfDataObject;
using formats::kAsfHeaderObject;
using formats::kAsfIndexObjects;

constexpr std::uint64_t kObjectHeader = 24; // identifier and 64-bit size

// The object at `at` when its identifier is `guid`: its end.
bool object_at(WalkReader& reader, std::uint64_t at, const AsfGuid& guid, std::uint64_t minimum,
               std::uint64_t& end) {
    std::uint8_t head[kObjectHeader];
    if (!reader.read_all(at, head, kObjectHeader) ||
        std::memcmp(head, guid.data(), guid.size()) != 0)
        return false;
    const std::uint64_t size = le(head + 16, 8);
    // The second test keeps `at + size` from wrapping round. The minimum also guarantees that
    // `end` lands past `at`, which the index loop in walk_asf needs to finish.
    if (size < minimum || size > ~std::uint64_t(0) - at)
        return false;
    end = at + size;
    return true;
}

WalkResult walk_asf(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    std::uint64_t end = 0;
    if (!object_at(reader, start, kAsfHeaderObject, 30, end))
        return out;
    // Records a truncated result when the source stops inside [from, to). With start 1000, an
    // object from 5000 to 9000 and a source ending at 7000, `available` is 7000 and the size 6000.
    auto cut = [&](std::uint64_t from, std::uint64_t to) {
        const std::uint64_t available = reader.end_within(from, to - from);
        if (available < to) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            return true;
        }
        return false;
    };
    if (cut(start, end))
        return out;
    std::uint64_t data_end = 0;
    if (!object_at(reader, end, kAsfDataObject, 50, data_end)) {
        // A header with no data after it, unless the source ends there.
        out.end =
            reader.end_within(end, 1) == end ? WalkResult::End::truncated : WalkResult::End::broken;
        // Either way the size covers the header alone.
        out.size = end - start;
        return out;
    }
    if (cut(end, data_end))
        return out;
    end = data_end;
    // Each match restarts the search through the identifiers at the new `end`, so index objects
    // may come in any order and number. The first object that is not one of them ends the file,
    // and its bytes are not counted.
    for (bool more = true; more;) {
        more = false;
        for (const AsfGuid& index : kAsfIndexObjects) {
            std::uint64_t index_end = 0;
            if (object_at(reader, end, index, kObjectHeader, index_end)) {
                if (cut(end, index_end))
                    return out;
                end = index_end;
                more = true;
                break;
            }
        }
    }
    out.end = WalkResult::End::complete;
    out.size = end - start;
    return out;
}

} // namespace

const FormatUnit kAsfFormat{nullptr, estimate_wmv_size, walk_asf, kWmvDefaultEstimate};

// The pattern holds only the first 8 bytes of the identifier; walk_asf compares all 16.
FormatRow asf_row() {
    return {".wmv",
            {"Windows Media Video",
             {pattern_bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11})},
             0,
             std::nullopt,
             "Windows Media Video / ASF",
             &kAsfFormat}};
}

} // namespace reelsift
