// MPEG program streams: packs and PES packets up to the program end code.
#include <cstring>

#include "carver/formats/byte_order.h"
#include "carver/formats/format_unit.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

using formats::be;

namespace {

constexpr std::uint8_t kPack = 0xBA;
constexpr std::uint8_t kEndCode = 0xB9;

// From a pack header: pack headers (MPEG-1 or MPEG-2), system headers and PES packets follow
// one another up to the end code 0x000001B9. Most writers leave the end code out, so where the
// chain of packets ends after a whole packet the stream ends there too. A video sequence header
// (an elementary stream, no packs) is not walked.
WalkResult walk_mpeg_ps(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    std::uint64_t position = start;
    bool any = false;
    for (;;) {
        std::uint8_t b[14];
        const std::size_t got = reader.read(position, b, 14);
        if (got < 4 || b[0] != 0 || b[1] != 0 || b[2] != 1) {
            if (!any)
                return out;
            const bool ran_out = got > 0 && reader.end_within(position, 4) < position + 4;
            out.end = ran_out ? WalkResult::End::truncated : WalkResult::End::complete;
            out.size = (ran_out ? reader.end_within(position, 4) : position) - start;
            out.verified = position - start;
            return out;
        }
        const std::uint8_t code = b[3];
        std::uint64_t length = 0;
        if (code == kEndCode) {
            if (!any)
                return out;
            out.end = WalkResult::End::complete;
            out.size = position + 4 - start;
            return out;
        } else if (code == kPack) {
            if (got >= 14 && (b[4] & 0xC0) == 0x40)
                length = 14 + (b[13] & 7); // MPEG-2
            else if (got >= 12 && (b[4] & 0xF0) == 0x20)
                length = 12; // MPEG-1
        } else if (code >= 0xBB && got >= 6) {
            length = 6 + be(b + 4, 2);
        } else if (!any) {
            return out;
        }
        if (length == 0) {
            const bool ran_out = reader.end_within(position, 14) < position + 14;
            if (!any && !ran_out)
                return out;
            out.end = ran_out ? WalkResult::End::truncated : WalkResult::End::complete;
            out.size = (ran_out ? reader.end_within(position, 14) : position) - start;
            out.verified = position - start;
            return out;
        }
        const std::uint64_t available = reader.end_within(position, length);
        if (available < position + length) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            out.verified = position - start;
            return out;
        }
        any = true;
        position += length;
    }
}

} // namespace

const FormatUnit kMpegPsFormat{nullptr, nullptr, walk_mpeg_ps};

FormatRow mpeg_ps_row() {
    return {".mpg",
            {"MPEG Video",
             {pattern_bytes({0x00, 0x00, 0x01, 0xBA}), pattern_bytes({0x00, 0x00, 0x01, 0xB3})},
             0,
             std::nullopt,
             "MPEG-1 / MPEG-2 Video Stream",
             &kMpegPsFormat}};
}

} // namespace reelsift
