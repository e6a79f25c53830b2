// MPEG program stream units: pack headers with their marker bits, system headers and PES
// packets, each starting where the one before ends, up to the program end code.
#include <vector>

#include "carver/formats/byte_order.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

using formats::be;

namespace {

constexpr std::uint8_t kPack = 0xBA;
constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint64_t kResumeLimit = 4194304;

// The length of the pack header at `b` (14 bytes read), 0 when its marker bits are wrong.
std::uint64_t pack_length(const std::uint8_t* b) {
    if ((b[4] & 0xC4) == 0x44 && (b[6] & 0x04) && (b[8] & 0x04) && (b[9] & 0x01) &&
        (b[12] & 0x03) == 0x03)
        return 14 + (b[13] & 7); // MPEG-2
    if ((b[4] & 0xF1) == 0x21 && (b[6] & 0x01) && (b[8] & 0x01) && (b[9] & 0x80) && (b[11] & 0x01))
        return 12; // MPEG-1
    return 0;
}

// The pack's system clock reference, in 90 kHz ticks.
std::uint64_t clock_reference(const std::uint8_t* b) {
    const std::uint64_t b4 = b[4], b5 = b[5], b6 = b[6], b7 = b[7], b8 = b[8];
    if ((b4 & 0xC0) == 0x40)
        return ((b4 & 0x38) << 27) | ((b4 & 0x03) << 28) | (b5 << 20) | ((b6 & 0xF8) << 12) |
               ((b6 & 0x03) << 13) | (b7 << 5) | (b8 >> 3);
    return ((b4 & 0x0E) << 29) | (b5 << 22) | ((b6 & 0xFE) << 14) | (b7 << 7) | (b8 >> 1);
}

constexpr std::uint64_t kClockJump = 2 * 90000; // packs come at least every 0.7 s

class PsChain final : public UnitChain {
public:
    PsChain() = default;

    Step step(RunView& view) noexcept override {
        std::uint8_t b[14];
        const std::size_t got = view.read(next_, b, sizeof b);
        if (got < 4)
            return view.end_within(next_, 4) < next_ + 4 ? (got == 0 ? Step::end : Step::ran_out)
                                                         : fail();
        if (b[0] != 0 || b[1] != 0 || b[2] != 1)
            return fail();
        std::uint64_t length = 0;
        if (b[3] == kEndCode) {
            next_ += 4;
            checked_ = next_;
            return Step::end;
        }
        if (b[3] == kPack) {
            if (got < 14)
                return view.end_within(next_, 14) < next_ + 14 ? Step::ran_out : fail();
            length = pack_length(b);
            if (length == 0)
                return fail();
            // Clock references go up, by little: by about as much as the bytes since the last
            // pack take at the stream's rate so far (a pack further on, where the file does
            // not go on, is ahead by all the bytes between).
            const std::uint64_t clock = clock_reference(b);
            if (packs_ > 0 && (clock < clock_ || clock > clock_ + kClockJump))
                return fail();
            if (packs_ >= kPacksForRate && next_ > last_pack_ && last_pack_ > first_pack_) {
                const double ticks_per_byte =
                    double(clock_ - first_clock_) / double(last_pack_ - first_pack_);
                const double allowed = 8.0 * ticks_per_byte * double(next_ - last_pack_) + 2000.0;
                if (double(clock - clock_) > allowed)
                    return fail();
            }
            if (packs_ == 0) {
                first_clock_ = clock;
                first_pack_ = next_;
            }
            clock_ = clock;
            last_pack_ = next_;
            ++packs_;
        } else if (b[3] >= 0xBB) {
            if (got < 6)
                return Step::ran_out;
            length = 6 + be(b + 4, 2);
        } else {
            return fail();
        }
        if (view.end_within(next_, length) < next_ + length)
            return Step::ran_out;
        if (units_++ > 0)
            ++bound_;
        checked_ = next_ + std::min<std::uint64_t>(length, 6);
        next_ += length;
        return Step::verified;
    }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<PsChain>(*this); }

    // A pack or packet within the 64 KiB before `disk` ends right there.
    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        constexpr std::uint64_t kBack = 65536;
        const std::uint64_t from = disk > kBack ? disk - kBack : 0;
        std::vector<std::uint8_t> b(static_cast<std::size_t>(disk - from) + 14);
        const std::size_t got = reader.read(from, b.data(), b.size());
        for (std::size_t i = 0; i + 14 <= got && from + i < disk; ++i) {
            const std::uint8_t* q = b.data() + i;
            if (q[0] || q[1] || q[2] != 1)
                continue;
            std::uint64_t length = 0;
            if (q[3] == kPack)
                length = pack_length(q);
            else if (q[3] >= 0xBB)
                length = 6 + be(q + 4, 2);
            if (length && from + i + length == disk)
                return true;
        }
        return false;
    }

    // A pack header with its marker bits, followed by another start code where it ends.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        const std::uint64_t limit = std::min(window, kResumeLimit);
        std::uint8_t b[4096 + 24];
        for (std::uint64_t block = disk_from; block < disk_from + limit; block += 4096) {
            const std::size_t got = reader.read(block, b, sizeof b);
            for (std::size_t i = 0; i + 24 <= got && i < 4096; ++i) {
                const std::uint8_t* p = b + i;
                if (p[0] || p[1] || p[2] != 1 || p[3] != kPack)
                    continue;
                const std::uint64_t length = pack_length(p);
                if (length && p[length] == 0 && p[length + 1] == 0 && p[length + 2] == 1)
                    return true;
            }
            if (got < sizeof b)
                break;
        }
        return false;
    }

private:
    Step fail() {
        failed_at_ = next_;
        return Step::failed;
    }

    std::uint64_t units_ = 0;
    std::uint64_t packs_ = 0;
    std::uint64_t clock_ = 0;
    static constexpr std::uint64_t kPacksForRate = 4;
    std::uint64_t first_clock_ = 0; // the first pack's clock and logical offset
    std::uint64_t first_pack_ = 0;
    std::uint64_t last_pack_ = 0; // the last pack's logical offset
};

} // namespace

bool mpeg_video_sequence(RunView& view) {
    // The sequence header: size, aspect ratio, frame rate, bit rate and its marker bit, the
    // buffer size, and the quantiser matrices it says follow.
    std::uint8_t b[12];
    if (!view.read_all(0, b, sizeof b) || b[0] || b[1] || b[2] != 1 || b[3] != 0xB3)
        return false;
    const unsigned width = (unsigned(b[4]) << 4) | (b[5] >> 4);
    const unsigned height = ((unsigned(b[5]) & 0x0F) << 8) | b[6];
    const unsigned aspect = b[7] >> 4;
    const unsigned rate = b[7] & 0x0F;
    if (width == 0 || height == 0 || aspect == 0 || aspect > 4 || rate == 0 || rate > 8 ||
        !(b[10] & 0x20))
        return false;
    std::uint64_t at = 12;
    if (b[11] & 0x02)
        at += 64; // intra matrix
    std::uint8_t flag = 0;
    if (!view.read_all(at - 1, &flag, 1))
        return false;
    if (flag & 0x01)
        at += 64; // non-intra matrix
    // What follows: an extension, a group of pictures or a picture (MPEG-4 Part 2 streams
    // carry the same start code before a VOP, 0xB6, and are no MPEG video).
    std::uint8_t next[4];
    return view.read_all(at, next, 4) && next[0] == 0 && next[1] == 0 && next[2] == 1 &&
           (next[3] == 0xB5 || next[3] == 0xB8 || next[3] == 0x00 || next[3] == 0xB2);
}

std::unique_ptr<UnitChain> mpeg_ps_chain(RunView& view, const WalkResult&) {
    std::uint8_t b[14];
    if (!view.read_all(0, b, sizeof b) || b[0] || b[1] || b[2] != 1 || b[3] != kPack ||
        pack_length(b) == 0)
        return nullptr;
    return std::make_unique<PsChain>();
}

} // namespace reelsift
