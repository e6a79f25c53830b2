// MPEG transport streams: 188-byte packets each starting with the sync byte 0x47, or 192-byte
// packets with a 4-byte prefix before the sync byte (M2TS, AVCHD).
#include "carver/formats/format_unit.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::size_t kPrefixedPacket = 192;
constexpr std::uint8_t kSync = 0x47;
constexpr int kMinimumPackets = 3;

// The sync byte must come back one and two packets later. The room asked for is three packets,
// although the test looks at two sync bytes; with less room the hit is accepted untested. When
// sizes are exact, 192-byte packets pass too.
bool accept_ts(std::string_view chunk, std::size_t match, const SignatureEntry&, SizeMode mode) {
    const std::size_t left = chunk.size() - match;
    if (left < 3 * kPacket)
        return true;
    auto synced = [&](std::size_t stride) {
        return left > 2 * stride && chunk[match + stride] == kSync &&
               chunk[match + 2 * stride] == kSync;
    };
    return synced(kPacket) || (mode == SizeMode::exact && synced(kPrefixedPacket));
}

WalkResult walk_ts(WalkReader& reader, std::uint64_t hit) noexcept {
    WalkResult out;
    auto sync_at = [&](std::uint64_t at) {
        std::uint8_t b = 0;
        return reader.read(at, &b, 1) == 1 && b == kSync;
    };
    if (!sync_at(hit))
        return out;
    std::uint64_t stride = kPacket;
    std::uint64_t prefix = 0;
    if (!(sync_at(hit + kPacket) && sync_at(hit + 2 * kPacket))) {
        if (hit < 4 || !(sync_at(hit + kPrefixedPacket) && sync_at(hit + 2 * kPrefixedPacket)))
            return out;
        stride = kPrefixedPacket;
        prefix = 4;
    }
    const std::uint64_t start = hit - prefix;
    std::uint64_t packet = start; // where the next packet, prefix included, starts
    int packets = 0;
    for (;;) {
        if (!sync_at(packet + prefix))
            break;
        const std::uint64_t available = reader.end_within(packet, stride);
        if (available < packet + stride) {
            if (packets < kMinimumPackets)
                return out;
            out.start = start;
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            out.verified = packet - start;
            return out;
        }
        packet += stride;
        ++packets;
    }
    if (packets < kMinimumPackets)
        return out;
    out.start = start;
    out.end = WalkResult::End::complete;
    out.size = packet - start;
    return out;
}

} // namespace

const FormatUnit kMpegTsFormat{accept_ts, nullptr, walk_ts};

FormatRow mpeg_ts_row() {
    return {".ts",
            {"MPEG Transport Stream",
             {pattern_bytes({0x47})},
             0,
             std::nullopt,
             "MPEG Transport Stream Packet",
             &kMpegTsFormat}};
}

} // namespace reelsift
