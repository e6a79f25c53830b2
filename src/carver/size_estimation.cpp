/*
 * Guesses how long a carved video is from the first bytes of its container.
 * estimate_generic_size() picks a routine by extension; each routine seeks the shared reader to a
 * header field, decodes it and falls back to a fixed default when the read is short or throws. All
 * of them move the reader's position, so callers must seek again before their next read.
 */
#include "size_estimation.h"

namespace reelsift {

namespace {

// Big-endian read of n bytes, at most 8. The caller checks first that at + n lies within the
// buffer, since indexing is unchecked.
std::uint64_t be(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[at + i];
    return v;
}

std::uint64_t le(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// Leaves the reader just past the bytes it returned, which estimate_mp4_size() relies on to read a
// 64-bit box size.
Bytes read_at(SectorAlignedReader& reader, std::uint64_t at, std::int64_t n) {
    reader.seek(static_cast<std::int64_t>(at));
    return reader.read(n);
}

} // namespace

std::uint64_t estimate_avi_size(SectorAlignedReader& reader, std::uint64_t start) noexcept {
    try {
        const Bytes b = read_at(reader, start + 4, 4);
        if (b.size() == 4)
            return le(b, 0, 4) + 8;
    } catch (...) {
    }
    return kAviDefaultEstimate;
}

std::uint64_t estimate_mp4_size(SectorAlignedReader& reader, std::uint64_t start) noexcept {
    constexpr std::uint64_t kMaxBox = 2147483648ULL;
    constexpr std::uint64_t kEnough = 524288;
    try {
        std::uint64_t position = start;
        std::uint64_t total = 0;
        // Walks top-level boxes from one to the next by their sizes; the limit of 20 bounds the
        // reads on data that merely resembles boxes.
        for (int box = 0; box < 20; ++box) {
            const Bytes head = read_at(reader, position, 8);
            if (head.size() < 8)
                break;
            std::uint64_t size = be(head, 0, 4);
            const std::string_view type(reinterpret_cast<const char*>(head.data()) + 4, 4);
            // Size 1 means the real size is in the eight bytes after the type. If those cannot be
            // read, size stays 1 and the next check ends the walk.
            if (size == 1) {
                const Bytes large = reader.read(8);
                if (large.size() == 8)
                    size = be(large, 0, 8);
            }
            // A size under 8 could not even cover the box header, and 0 would keep the walk in
            // place. What was summed up to here is still used.
            if (size < 8 || size > kMaxBox)
                break;
            total += size;
            position += size;
            // Stops at the first moov or mdat that brings the sum above 512 KiB: ftyp of 32 bytes
            // plus moov of 600000 returns 600032. Smaller sums go on to the next box.
            if ((type == "moov" || type == "mdat") && total > kEnough)
                return total;
        }
        return total > 0 ? total : kDefaultEstimate;
    } catch (...) {
        return kDefaultEstimate;
    }
}

// Reads the little-endian 64-bit field that follows the 16-byte GUID at the start. Both bounds are
// exclusive, so 1024 itself gives the default.
std::uint64_t estimate_wmv_size(SectorAlignedReader& reader, std::uint64_t start) noexcept {
    try {
        const Bytes b = read_at(reader, start + 16, 8);
        if (b.size() == 8) {
            const std::uint64_t v = le(b, 0, 8);
            if (v > 1024 && v < 2147483648ULL)
                return v;
        }
    } catch (...) {
    }
    return kWmvDefaultEstimate;
}

std::uint64_t estimate_flv_size(SectorAlignedReader& reader, std::uint64_t start) noexcept {
    try {
        const Bytes b = read_at(reader, start + 5, 4);
        // Adds 5 MiB to the header length stored at byte 5; the usual length of 9 gives 5242889.
        if (b.size() == 4)
            return be(b, 0, 4) + 5242880;
    } catch (...) {
    }
    return kFlvDefaultEstimate;
}

std::uint64_t estimate_generic_size(SectorAlignedReader& reader, std::uint64_t start,
                                    std::string_view ext) noexcept {
    if (ext == ".avi")
        return estimate_avi_size(reader, start);
    if (ext == ".mp4" || ext == ".mov" || ext == ".3gp")
        return estimate_mp4_size(reader, start);
    if (ext == ".wmv")
        return estimate_wmv_size(reader, start);
    if (ext == ".flv")
        return estimate_flv_size(reader, start);
    return kDefaultEstimate;
}

} // namespace reelsift
