// MPEG-TS units: every packet's sync byte and header, and per stream (PID) its continuity
// counter, which goes up by one with each packet that carries payload.
#include <array>
#include <vector>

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

    // Two packets in a row of streams this file carries, anywhere in the window: a piece
    // that goes on elsewhere starts on a cluster, at any phase of the packets before it.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        constexpr std::size_t kBlock = 65536;
        std::vector<std::uint8_t> b(kBlock + 2 * stride_ + 8);
        for (std::uint64_t at = disk_from; at < disk_from + window; at += kBlock) {
            const std::size_t got = reader.read(at, b.data(), b.size());
            for (std::size_t i = 0; i < kBlock && i + prefix_ + stride_ + 6 <= got; ++i) {
                const std::uint8_t* first = b.data() + i + prefix_;
                if (first[0] != kSync || first[stride_] != kSync)
                    continue;
                Header one{}, two{};
                if (parse(first, one) && parse(first + stride_, two) && known(one) && known(two))
                    return true;
            }
            if (got < b.size())
                break;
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
        ++packets_;
        return Step::verified;
    }

    bool known(const Header& h) const { return h.pid != kNullPid && last_[h.pid] >= 0; }

    bool continues(const Header& h) const {
        if (h.pid == kNullPid)
            return true;
        // Every stream of a file shows itself within its first packets (the tables, then each
        // program's streams); a stream first seen later is foreign bytes that pass for a
        // packet header, a few in a thousand of random packets.
        if (last_[h.pid] < 0)
            return packets_ < kNewStreamsWithin;
        if (h.discontinuity)
            return true;
        const int last = last_[h.pid];
        // A packet without payload repeats the counter; one with payload adds one, or repeats
        // it once (a duplicate packet).
        return h.payload ? (h.counter == ((last + 1) & 15) || h.counter == last)
                         : h.counter == last;
    }

    static constexpr std::uint64_t kNewStreamsWithin = 256; // packets

    std::uint64_t stride_;
    std::uint64_t prefix_;
    std::uint64_t packets_ = 0;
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
