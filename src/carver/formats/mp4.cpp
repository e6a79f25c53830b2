// MP4, QuickTime and 3GPP: ISO base media files, a sequence of top-level boxes.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "carver/formats/byte_order.h"
#include "carver/formats/format_unit.h"
#include "carver/formats/mp4.h"
#include "carver/io/byte_source.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

using formats::be;

// Sizes MP4-family files by hopping from one top-level box header to the next. The estimate is a
// quick sum over the first headers, without a look at whether the types make sense; the walk
// checks each type and also records where the "moov" lies and whether the file is whole. One
// format unit binds both and serves all three rows. The preview step at the end runs the same walk
// to find the "moov", builds the patched head in a copy and swaps it in last, so a failure on the
// way leaves the caller's bytes alone.
std::uint64_t estimate_mp4_size(const EstimateSource& source, std::uint64_t start) noexcept {
    constexpr std::uint64_t kMaxBox = 2147483648ULL;
    constexpr std::uint64_t kEnough = 524288;
    try {
        std::uint64_t position = start;
        std::uint64_t total = 0;
        for (int box = 0; box < 20; ++box) {
            const Bytes head = source.read(position, 8);
            if (head.size() < 8)
                break;
            std::uint64_t size = be(head.data(), 4);
            const std::string_view type(reinterpret_cast<const char*>(head.data()) + 4, 4);
            if (size == 1) {
                const Bytes large = source.read(position + 8, 8);
                if (large.size() == 8)
                    size = be(large.data(), 8);
            }
            // A size of 0, or a 1 whose 64-bit size could not be read, stops here too, and the
            // boxes summed so far stand.
            if (size < 8 || size > kMaxBox)
                break;
            total += size;
            position += size;
            // Media or index past 512 KiB settles the estimate: a 32-byte "ftyp" and a 600000-byte
            // "mdat" give 600032, without any "moov" behind them.
            if ((type == "moov" || type == "mdat") && total > kEnough)
                return total;
        }
        return total > 0 ? total : kDefaultEstimate;
    } catch (...) {
        return kDefaultEstimate;
    }
}

namespace {

// The box types that stand at the top level of a file, fragmented ones included.
bool top_level_type(std::string_view type) {
    static constexpr std::string_view kTypes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip",
                                                  "wide", "uuid", "moof", "mfra", "sidx", "ssix",
                                                  "prft", "emsg", "pdin", "meta", "meco", "pnot"};
    for (std::string_view t : kTypes)
        if (t == type)
            return true;
    return false;
}

// Every top-level box while the boxes make sense. The file ends before a second "ftyp" or
// "moov" (the next file) or at anything that is not a top-level box; it is whole when it holds
// its "moov".
WalkResult walk_mp4(WalkReader& reader, std::uint64_t start) noexcept {
    WalkResult out;
    out.start = start;
    std::uint64_t position = start;
    bool any = false;
    bool moov = false;
    for (;;) {
        std::uint8_t head[16];
        if (!reader.read_all(position, head, 8))
            break;
        const std::string_view type(reinterpret_cast<const char*>(head) + 4, 4);
        // An "ftyp" is accepted at the very start only, so one that follows some other box ends
        // the walk even if it is the first seen.
        if (!top_level_type(type) || (type == "ftyp" && position != start) ||
            (type == "moov" && moov))
            break;
        std::uint64_t size = be(head, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            // The 64-bit size goes behind the first 8 bytes, because type still points into them.
            if (!reader.read_all(position + 8, head + 8, 8))
                break;
            size = be(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            // The last box, running to the end of the file.
            size = reader.end_within(position, ~std::uint64_t(0)) - position;
        }
        // A box must cover its own header, which also makes every round move forward.
        if (size < header)
            break;
        const std::uint64_t available = reader.end_within(position, size);
        // Noted before the length check, so a "moov" that is cut short still reports its place and
        // full size.
        if (type == "moov") {
            moov = true;
            out.index_offset = position;
            out.index_size = size;
        }
        // Comparing what is left with size avoids adding a 64-bit size that could wrap. With 532
        // bytes present, a 32-byte "ftyp" and a 1000-byte "mdat" give size 532 and verified 32.
        if (available - position < size) {
            out.end = WalkResult::End::truncated;
            out.size = available - start;
            out.verified = position - start;
            return out;
        }
        any = true;
        position += size;
    }
    if (!any)
        return out;
    out.size = position - start;
    out.verified = out.size;
    out.end = moov ? WalkResult::End::complete : WalkResult::End::truncated;
    return out;
}

} // namespace

const FormatUnit kMp4Format{nullptr, estimate_mp4_size, walk_mp4};

FormatRow mp4_row() {
    return {".mp4",
            {"MP4 Video",
             {"ftyp", "moov", "mdat"},
             4,
             std::nullopt,
             "MPEG-4 Part 14 Video",
             &kMp4Format}};
}

FormatRow mov_row() {
    return {".mov",
            {"QuickTime Movie",
             {"ftypqt", "moov", "free", "wide"},
             4,
             std::nullopt,
             "Apple QuickTime Movie",
             &kMp4Format}};
}

FormatRow threegp_row() {
    return {".3gp",
            {"3GPP Mobile Video",
             {"ftyp3gp", "ftyp3g2"},
             4,
             std::nullopt,
             "3GPP Multimedia File",
             &kMp4Format}};
}

} // namespace reelsift

namespace reelsift {

bool add_mp4_index(WalkReader& reader, std::uint64_t start, Bytes& head) noexcept {
    try {
        const WalkResult walk = walk_mp4(reader, start);
        // The size comes from the file, so it is bounded before a buffer of that length is
        // allocated.
        if (walk.index_size == 0 || walk.index_size > kMaxPreviewIndex)
            return false;
        const std::uint64_t index_at = walk.index_offset - start;
        if (index_at + walk.index_size <= head.size())
            return false; // already whole in the head
        Bytes index(static_cast<std::size_t>(walk.index_size));
        // Fails for a "moov" the source holds only in part.
        if (!reader.read_all(walk.index_offset, index.data(), index.size()))
            return false;
        Bytes out(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::uint64_t>(index_at, head.size())));
        // Shorten the box that runs past the cut (the "mdat", as a rule) to end with it.
        std::uint64_t position = 0;
        // Steps over the boxes that fit. With a 65536-byte head, a 32-byte "ftyp" and a
        // 1000000-byte "mdat", the second box is rewritten to 65504 and the "moov" then follows at
        // 65536.
        while (position + 8 <= out.size()) {
            std::uint64_t size = be(out.data() + position, 4);
            const bool large = size == 1;
            if (large) {
                if (position + 16 > out.size())
                    break;
                size = be(out.data() + position + 8, 8);
            }
            if (size != 0 && size < 8)
                return false;
            if (size != 0 && position + size <= out.size()) {
                position += size;
                continue;
            }
            const std::uint64_t fitted = out.size() - position;
            // The size is rewritten in the field it came from, high byte first. Turning a 16-byte
            // header into an 8-byte one would shift the media data and break the sample offsets.
            if (large) {
                for (int i = 0; i < 8; ++i)
                    out[position + 8 + i] = static_cast<std::uint8_t>(fitted >> (56 - 8 * i));
            } else {
                for (int i = 0; i < 4; ++i)
                    out[position + i] = static_cast<std::uint8_t>(fitted >> (24 - 8 * i));
            }
            position = out.size();
        }
        // Left in place, these few bytes would be read together with the start of the "moov" as
        // one false header.
        if (position != out.size())
            out.resize(static_cast<std::size_t>(position)); // a box header cut in two
        out.insert(out.end(), index.begin(), index.end());
        head.swap(out);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace reelsift
