// Matroska and WebM: an EBML header and a Segment, whose size may be unknown (live output).
#include <cstring>

#include "carver/formats/format_unit.h"
#include "carver/formats/matroska_ids.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

namespace {

using namespace formats::matroska;

constexpr std::uint64_t kUnknownSize = ~std::uint64_t(0);

struct Element {
    std::uint32_t id = 0;
    std::uint64_t size = 0; // kUnknownSize when all its bits are set
    std::uint64_t data = 0; // where its content starts
};

// The element header at `at`: an identifier of 1 to 4 bytes (marker kept) and a size of 1 to 8.
bool element_at(WalkReader& reader, std::uint64_t at, Element& e) {
    std::uint8_t b[12];
    const std::size_t got = reader.read(at, b, sizeof b);
    if (got < 2 || b[0] == 0)
        return false;
    int id_length = 1;
    while (id_length <= 4 && !(b[0] & (0x80 >> (id_length - 1))))
        ++id_length;
    if (id_length > 4 || got < std::size_t(id_length) + 1)
        return false;
    e.id = 0;
    for (int i = 0; i < id_length; ++i)
        e.id = (e.id << 8) | b[i];
    const std::uint8_t first = b[id_length];
    if (first == 0)
        return false;
    int size_length = 1;
    while (!(first & (0x80 >> (size_length - 1))))
        ++size_length;
    if (got < std::size_t(id_length + size_length))
        return false;
    std::uint64_t size = first & (0xFF >> size_length);
    bool all_ones = size == (0xFFu >> size_length);
    for (int i = 1; i < size_length; ++i) {
        size = (size << 8) | b[id_length + i];
        all_ones = all_ones && b[id_length + i] == 0xFF;
    }
    e.size = all_ones ? kUnknownSize : size;
    e.data = at + id_length + size_length;
    return true;
}

WalkResult walk_matroska(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    Element header;
    if (!element_at(reader, start, header) || header.id != kEbml || header.size > 4096)
        return out;
    auto cut = [&](std::uint64_t to) {
        const std::uint64_t available = reader.end_within(start, to - start);
        if (available < to) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            return true;
        }
        return false;
    };
    const std::uint64_t segment_at = header.data + header.size;
    if (cut(segment_at))
        return out;
    Element segment;
    if (!element_at(reader, segment_at, segment) || segment.id != kSegment) {
        if (!cut(segment_at + 12)) {
            out.end = WalkResult::End::broken;
            out.size = segment_at - start;
        }
        return out;
    }
    if (segment.size != kUnknownSize) {
        if (segment.size > ~std::uint64_t(0) - segment.data)
            return out;
        if (!cut(segment.data + segment.size)) {
            out.end = WalkResult::End::complete;
            out.size = segment.data + segment.size - start;
        }
        return out;
    }
    // A live recording: the Segment holds its level-1 elements up to the first that is not one;
    // a Cluster of unknown size likewise holds its blocks.
    std::uint64_t position = segment.data;
    bool in_cluster = false;
    bool clusters = false;
    for (;;) {
        Element e;
        if (!element_at(reader, position, e))
            break;
        if (level_one(e.id) && !(in_cluster && cluster_child(e.id))) {
            in_cluster = false;
            if (e.id == kCluster) {
                clusters = true;
                if (e.size == kUnknownSize) {
                    in_cluster = true;
                    position = e.data;
                    continue;
                }
            }
        } else if (!(in_cluster && cluster_child(e.id))) {
            break;
        }
        if (e.size == kUnknownSize || e.size > ~std::uint64_t(0) - e.data)
            break;
        if (cut(e.data + e.size)) {
            out.verified = position - start;
            return out;
        }
        position = e.data + e.size;
    }
    if (!clusters) {
        // The level-one elements up to here were walked one by one.
        out.end = WalkResult::End::broken;
        out.size = position - start;
        out.verified = out.size;
        return out;
    }
    out.end = WalkResult::End::complete;
    out.size = position - start;
    return out;
}

} // namespace

const FormatUnit kMatroskaFormat{nullptr, nullptr, walk_matroska};

FormatRow matroska_row() {
    return {".mkv",
            {"Matroska / WebM",
             {pattern_bytes({0x1A, 0x45, 0xDF, 0xA3})},
             0,
             std::nullopt,
             "Matroska Multimedia Container",
             &kMatroskaFormat}};
}

} // namespace reelsift
