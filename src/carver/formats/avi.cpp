// AVI: a RIFF "AVI " chunk, followed in files past 1 GiB by RIFF "AVIX" chunks.
#include <cstring>
#include <string_view>

#include "carver/formats/byte_order.h"
#include "carver/formats/format_unit.h"
#include "carver/io/byte_source.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

// What the header estimate gives when the header cannot tell.
constexpr std::uint64_t kAviDefaultEstimate = 10485760; // 10 MiB

using formats::le;

std::uint64_t estimate_avi_size(const EstimateSource& source, std::uint64_t start) noexcept {
    try {
        const Bytes b = source.read(start + 4, 4);
        if (b.size() == 4)
            return le(b.data(), 4) + 8;
    } catch (...) {
    }
    return kAviDefaultEstimate;
}

namespace {

// "RIFF", a size and "AVI " 8 bytes after the match; too close to the chunk's end to look, the
// hit is accepted untested.
bool accept_avi(std::string_view chunk, std::size_t match, const SignatureEntry& entry, SizeMode) {
    if (chunk.size() - match < 12 || !entry.secondary_pattern)
        return true;
    return chunk.substr(match + 8, 4) == *entry.secondary_pattern;
}

// A RIFF chunk of form `form` at `at`: its end, padding included, or nothing.
bool riff_at(WalkReader& reader, std::uint64_t at, const char* form, std::uint64_t& end) {
    std::uint8_t head[12];
    if (!reader.read_all(at, head, 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, form, 4) != 0)
        return false;
    const std::uint64_t size = le(head + 4, 4);
    end = at + 8 + size + (size & 1);
    return true;
}

WalkResult walk_avi(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    std::uint64_t riff_end = 0;
    if (!riff_at(reader, start, "AVI ", riff_end))
        return out;
    std::uint64_t available = reader.end_within(start, riff_end - start);
    if (available < riff_end) {
        out.end = WalkResult::End::truncated;
        out.size = available - start;
        return out;
    }
    // The chunks inside (header list, movie list, index) must fill the RIFF exactly.
    std::uint64_t position = start + 12;
    std::uint64_t walked = position; // the last sub-chunk boundary inside the RIFF
    while (position + 8 <= riff_end) {
        std::uint8_t head[8];
        if (!reader.read_all(position, head, 8))
            break;
        const std::uint64_t size = le(head + 4, 4);
        position += 8 + size + (size & 1);
        if (position <= riff_end)
            walked = position;
    }
    if (position != riff_end) {
        // The sub-chunks up to the last boundary inside the RIFF were walked one by one.
        out.end = WalkResult::End::broken;
        out.size = riff_end - start;
        out.verified = walked - start;
        return out;
    }
    std::uint64_t end = riff_end;
    std::uint64_t next_end = 0;
    while (riff_at(reader, end, "AVIX", next_end)) {
        available = reader.end_within(end, next_end - end);
        if (available < next_end) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            return out;
        }
        end = next_end;
    }
    out.end = WalkResult::End::complete;
    out.size = end - start;
    return out;
}

} // namespace

const FormatUnit kAviFormat{accept_avi, estimate_avi_size, walk_avi, kAviDefaultEstimate};

FormatRow avi_row() {
    return {".avi",
            {"AVI Video",
             {"RIFF"},
             0,
             std::string("AVI "),
             "Audio Video Interleave (RIFF)",
             &kAviFormat}};
}

} // namespace reelsift
