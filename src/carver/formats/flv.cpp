// FLV: a 9-byte header and a chain of tags, each followed by its own size.
#include <cstring>

#include "carver/formats/byte_order.h"
#include "carver/formats/format_unit.h"
#include "carver/io/byte_source.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

// What the header estimate gives when the header cannot tell.
constexpr std::uint64_t kFlvDefaultEstimate = 8388608; // 8 MiB

using formats::be;

std::uint64_t estimate_flv_size(const EstimateSource& source, std::uint64_t start) noexcept {
    try {
        const Bytes b = source.read(start + 5, 4);
        if (b.size() == 4)
            return be(b.data(), 4) + 5242880;
    } catch (...) {
    }
    return kFlvDefaultEstimate;
}

namespace {

// Tags follow one another while each is an audio, video or script tag of stream 0 whose
// PreviousTagSize matches it; the file ends where the tags end.
WalkResult walk_flv(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    std::uint8_t head[11];
    if (!reader.read_all(start, head, 9) || std::memcmp(head, "FLV\x01", 4) != 0)
        return out;
    const std::uint64_t data_offset = be(head + 5, 4);
    if (data_offset < 9 || data_offset > 1024)
        return out;
    std::uint64_t position = start + data_offset + 4; // after PreviousTagSize0
    if (reader.end_within(start, position - start) < position) {
        out.end = WalkResult::End::truncated;
        out.size = reader.end_within(start, position - start) - start;
        return out;
    }
    int tags = 0;
    for (;;) {
        const std::size_t got = reader.read(position, head, 11);
        if (got < 11) {
            if (got > 0 && reader.end_within(position, 11) < position + 11) {
                out.end = WalkResult::End::truncated;
                out.size = reader.end_within(position, 11) - start;
                out.verified = position - start;
                return out;
            }
            break;
        }
        const int type = head[0];
        if ((type != 8 && type != 9 && type != 18) || head[8] || head[9] || head[10])
            break;
        const std::uint64_t data_size = be(head + 1, 3);
        const std::uint64_t tag_end = position + 11 + data_size + 4;
        const std::uint64_t available = reader.end_within(position, tag_end - position);
        if (available < tag_end) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            out.verified = position - start;
            return out;
        }
        std::uint8_t previous[4];
        if (!reader.read_all(tag_end - 4, previous, 4) || be(previous, 4) != 11 + data_size) {
            // Every tag before this one was checked by its PreviousTagSize.
            out.end = WalkResult::End::broken;
            out.size = position - start;
            out.verified = out.size;
            return out;
        }
        position = tag_end;
        ++tags;
    }
    if (tags == 0)
        return out;
    out.end = WalkResult::End::complete;
    out.size = position - start;
    return out;
}

} // namespace

const FormatUnit kFlvFormat{nullptr, estimate_flv_size, walk_flv, kFlvDefaultEstimate};

FormatRow flv_row() {
    return {".flv",
            {"Flash Video",
             {pattern_bytes({0x46, 0x4C, 0x56, 0x01})},
             0,
             std::nullopt,
             "Adobe Flash Video",
             &kFlvFormat}};
}

} // namespace reelsift
