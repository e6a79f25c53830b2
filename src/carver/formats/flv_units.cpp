// FLV units: every tag (audio, video or script data of stream 0) and the PreviousTagSize after
// it, which must equal the tag's own size.
#include <algorithm>
#include <cstring>

#include "carver/formats/byte_order.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

using formats::be;

namespace {

constexpr std::uint64_t kTagHeader = 11;
constexpr std::uint64_t kResumeLimit = 4194304; // bytes searched for the stream's next tags
constexpr std::uint64_t kTimeSlack = 1000;      // ms a tag may come before the one before it
constexpr std::uint64_t kTimeJump = 10000;      // ms a tag may come after it

bool tag_header(const std::uint8_t* h) {
    const int type = h[0] & 0x1F;
    return (h[0] & 0xC0) == 0 && (type == 8 || type == 9 || type == 18) && !h[8] && !h[9] && !h[10];
}

std::uint64_t timestamp(const std::uint8_t* h) {
    return be(h + 4, 3) | (std::uint64_t(h[7]) << 24);
}

class FlvChain final : public UnitChain {
public:
    explicit FlvChain(std::uint64_t first_tag) {
        next_ = first_tag;
        checked_ = first_tag;
    }

    Step step(RunView& view) noexcept override {
        std::uint8_t h[kTagHeader];
        const std::size_t got = view.read(next_, h, sizeof h);
        if (got < sizeof h) {
            if (view.end_within(next_, sizeof h) < next_ + sizeof h)
                return got == 0 ? Step::end : Step::ran_out;
            return fail();
        }
        if (!tag_header(h))
            return fail();
        const std::uint64_t size = be(h + 1, 3);
        const std::uint64_t end = next_ + kTagHeader + size + 4;
        if (view.end_within(next_, end - next_) < end)
            return Step::ran_out;
        std::uint8_t previous[4];
        if (!view.read_all(end - 4, previous, 4) || be(previous, 4) != kTagHeader + size) {
            failed_at_ = end - 4; // the break may lie inside the tag
            cut_ = true;          // a tag begun is no end of the stream
            return Step::failed;
        }
        // Audio and video tags interleave with timestamps a little out of order, but a
        // stream does not jump.
        const std::uint64_t time = timestamp(h);
        if (bound_ > 0 && (time + kTimeSlack < last_time_ || time > last_time_ + kTimeJump))
            return fail();
        ++bound_;
        last_time_ = std::max(last_time_, time);
        checked_ = end;
        next_ = end;
        return Step::verified;
    }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<FlvChain>(*this); }
    bool ends_anywhere() const override { return !cut_; }

    // The PreviousTagSize before `disk` names a tag that ends there.
    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        std::uint8_t previous[4];
        std::uint8_t h[kTagHeader];
        if (disk < 4 || !reader.read_all(disk - 4, previous, 4))
            return false;
        const std::uint64_t size = be(previous, 4);
        return size >= kTagHeader && size + 4 <= disk &&
               reader.read_all(disk - 4 - size, h, sizeof h) && tag_header(h) &&
               be(h + 1, 3) + kTagHeader == size;
    }

    // Two tags in a row, anywhere, whose timestamps lie within a minute after the last.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        const std::uint64_t limit = std::min(window, kResumeLimit);
        std::uint8_t b[4096 + kTagHeader];
        for (std::uint64_t block = disk_from; block < disk_from + limit; block += 4096) {
            const std::size_t got = reader.read(block, b, sizeof b);
            for (std::size_t i = 0; i + kTagHeader <= got && i < 4096; ++i) {
                const std::uint8_t* h = b + i;
                if (!tag_header(h) || timestamp(h) < last_time_ ||
                    timestamp(h) > last_time_ + 60000)
                    continue;
                RunView there(reader, {{block + i, ~std::uint64_t(0) - (block + i)}}, true);
                FlvChain probe(0);
                if (probe.step(there) == Step::verified && probe.step(there) == Step::verified)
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
        cut_ = false;
        return Step::failed;
    }

    std::uint64_t last_time_ = 0;
    bool cut_ = false; // the last failed tag began as one
};

} // namespace

std::unique_ptr<UnitChain> flv_chain(RunView& view, const WalkResult&) {
    std::uint8_t h[13];
    if (!view.read_all(0, h, sizeof h) || std::memcmp(h, "FLV\x01", 4) != 0)
        return nullptr;
    const std::uint64_t data_offset = be(h + 5, 4);
    if (data_offset < 9 || data_offset > 1024)
        return nullptr;
    return std::make_unique<FlvChain>(data_offset + 4);
}

} // namespace reelsift
