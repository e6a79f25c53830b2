// MPEG-TS units: every packet's sync byte and header, and per stream (PID) its continuity
// counter, which goes up by one with each packet that carries payload.
#include <array>

#include "carver/formats/unit_chain.h"

namespace reelsift {

namespace {

constexpr std::uint8_t kSync = 0x47;
constexpr std::uint16_t kNullPid = 0x1FFF;

struct Header {
    std::uint16_t pid;
    int counter;
    bool payload;
    bool discontinuity;
};

// The 4-byte header and the adaptation field's length byte at `p`.
bool parse(const std::uint8_t* p, Header& h) {
    if (p[0] != kSync || (p[1] & 0x80)) // no transport error
        return false;
    const int control = (p[3] >> 4) & 3;
    if (control == 0)
        return false; // reserved
    h.pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    h.counter = p[3] & 0x0F;
    h.payload = control & 1;
    h.discontinuity = false;
    if (control & 2) {
        const int length = p[4];
        if (length > (h.payload ? 182 : 183))
            return false;
        h.discontinuity = length > 0 && (p[5] & 0x80);
    }
    return true;
}

class TsChain final : public UnitChain {
public:
    TsChain(std::uint64_t stride, std::uint64_t prefix) : stride_(stride), prefix_(prefix) {
        last_.fill(-1);
    }

    Step step(RunView& view) noexcept override { return check(view, true); }
    bool fits(RunView& view) noexcept override { return check(view, false) == Step::verified; }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<TsChain>(*this); }

    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        std::uint8_t p[6];
        Header h{};
        return disk >= stride_ && reader.read_all(disk - stride_ + prefix_, p, sizeof p) &&
               parse(p, h);
    }

    // Two packets in a row of streams this file carries, at the file's packet phase.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        for (std::uint64_t at = disk_from; at < disk_from + window; at += stride_) {
            int known = 0;
            for (int i = 0; i < 2; ++i) {
                std::uint8_t p[6];
                Header h{};
                if (reader.read_all(at + prefix_ + i * stride_, p, sizeof p) && parse(p, h) &&
                    h.pid != kNullPid && last_[h.pid] >= 0)
                    ++known;
            }
            if (known == 2)
                return true;
        }
        return false;
    }

private:
    Step check(RunView& view, bool commit) noexcept {
        std::uint8_t p[6];
        const std::uint64_t sync = next_ + prefix_;
        if (view.end_within(next_, stride_) < next_ + stride_)
            return Step::ran_out;
        Header h{};
        if (!view.read_all(sync, p, sizeof p) || !parse(p, h) || !continues(h)) {
            if (commit)
                failed_at_ = sync;
            return Step::failed;
        }
        if (!commit)
            return Step::verified;
        if (h.pid != kNullPid) {
            if (last_[h.pid] >= 0)
                ++bound_;
            last_[h.pid] = static_cast<std::int8_t>(h.counter);
        }
        checked_ = sync + 4;
        next_ += stride_;
        return Step::verified;
    }

    bool continues(const Header& h) const {
        if (h.pid == kNullPid || h.discontinuity || last_[h.pid] < 0)
            return true;
        const int last = last_[h.pid];
        // A packet without payload repeats the counter; one with payload adds one, or repeats
        // it once (a duplicate packet).
        return h.payload ? (h.counter == ((last + 1) & 15) || h.counter == last)
                         : h.counter == last;
    }

    std::uint64_t stride_;
    std::uint64_t prefix_;
    std::array<std::int8_t, 8192> last_{}; // each PID's last counter, -1 before its first packet
};

} // namespace

std::unique_ptr<UnitChain> mpeg_ts_chain(RunView& view, const WalkResult&) {
    // The walk found three sync bytes in a row, 188 or 192 bytes apart (its start is the
    // prefix of a 192-byte packet).
    auto sync_at = [&](std::uint64_t at) {
        std::uint8_t b = 0;
        return view.read(at, &b, 1) == 1 && b == kSync;
    };
    if (sync_at(0) && sync_at(188) && sync_at(376))
        return std::make_unique<TsChain>(188, 0);
    if (sync_at(4) && sync_at(196) && sync_at(388))
        return std::make_unique<TsChain>(192, 4);
    return nullptr;
}

} // namespace reelsift
