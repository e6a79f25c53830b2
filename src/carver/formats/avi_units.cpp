// AVI units: the RIFF's chunks, and inside the movie list every stream chunk ("00dc", "01wb",
// "ix00", ...) with its size inside its list and its word alignment, up to the index ("idx1"),
// whose first entries must name the chunks found where they point; then any "AVIX" parts.
#include <cstring>
#include <vector>

#include "carver/formats/byte_order.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

using formats::le;

namespace {

constexpr int kIndexEntriesChecked = 8;

bool digit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// A stream chunk of the movie list: two digits and a kind, or an index of a stream.
bool movie_chunk(const std::uint8_t* id) {
    if (std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "LIST", 4) == 0)
        return true;
    if (id[0] == 'i' && id[1] == 'x' && digit(id[2]) && digit(id[3]))
        return true;
    if (!digit(id[0]) || !digit(id[1]))
        return false;
    const char* kinds[] = {"dc", "db", "wb", "tx", "pc"};
    for (const char* k : kinds)
        if (id[2] == k[0] && id[3] == k[1])
            return true;
    return false;
}

bool printable(const std::uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E)
            return false;
    return true;
}

class AviChain final : public UnitChain {
public:
    explicit AviChain(std::uint64_t riff_end) : riff_end_(riff_end) {
        next_ = 12;
        checked_ = 12;
        declared_end_ = riff_end;
    }

    Step step(RunView& view) noexcept override {
        while (!lists_.empty() && lists_.back() == next_)
            lists_.pop_back();
        if (next_ == riff_end_)
            return next_part(view);
        std::uint8_t h[12];
        const std::size_t got = view.read(next_, h, sizeof h);
        if (got < 8)
            return view.end_within(next_, 8) < next_ + 8 ? Step::ran_out : fail();
        const std::uint64_t size = le(h + 4, 4);
        const std::uint64_t end = next_ + 8 + size + (size & 1);
        const std::uint64_t parent_end = lists_.empty() ? riff_end_ : lists_.back();
        if (end > parent_end) {
            fail();
            misfit_ = printable(h);
            return Step::failed;
        }
        const bool list = std::memcmp(h, "LIST", 4) == 0;
        if (!lists_.empty()) {
            if (!movie_chunk(h) || (list && (got < 12 || std::memcmp(h + 8, "rec ", 4) != 0)))
                return fail();
            ++bound_;
        } else if (!printable(h)) {
            return fail();
        } else if (std::memcmp(h, "idx1", 4) == 0 && movie_ != 0) {
            const Step agreed = index_agrees(view, next_ + 8, size);
            if (agreed != Step::verified)
                return agreed == Step::failed ? fail() : agreed;
            ++bound_;
        }
        if (list && got >= 12 &&
            (std::memcmp(h + 8, "movi", 4) == 0 || std::memcmp(h + 8, "rec ", 4) == 0)) {
            if (std::memcmp(h + 8, "movi", 4) == 0)
                movie_ = next_ + 8;
            lists_.push_back(next_ + 8 + size);
            checked_ = next_ + 12;
            next_ += 12;
            return Step::verified;
        }
        if (view.end_within(next_, end - next_) < end)
            return Step::ran_out;
        checked_ = next_ + 8;
        next_ = end;
        return Step::verified;
    }

    bool reads_back() const override { return movie_ != 0 && lists_.empty(); }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<AviChain>(*this); }

    // A stream chunk within the 64 KiB before `disk` ends right there.
    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        constexpr std::uint64_t kBack = 65536;
        const std::uint64_t from = disk > kBack ? disk - kBack : 0;
        std::vector<std::uint8_t> b(static_cast<std::size_t>(disk - from) + 8);
        const std::size_t got = reader.read(from, b.data(), b.size());
        for (std::size_t i = 0; i + 8 <= got && from + i < disk; ++i) {
            const std::uint8_t* q = b.data() + i;
            if (!movie_chunk(q) || std::memcmp(q, "LIST", 4) == 0)
                continue;
            const std::uint64_t size = le(q + 4, 4);
            if (from + i + 8 + size + (size & 1) == disk)
                return true;
        }
        return false;
    }

private:
    Step fail() {
        failed_at_ = next_;
        misfit_ = false;
        return Step::failed;
    }

    // At the end of a RIFF: an "AVIX" part goes on, or the file ends.
    Step next_part(RunView& view) {
        std::uint8_t h[12];
        if (!view.read_all(next_, h, 12) || std::memcmp(h, "RIFF", 4) != 0 ||
            std::memcmp(h + 8, "AVIX", 4) != 0)
            return Step::end;
        const std::uint64_t size = le(h + 4, 4);
        riff_end_ = next_ + 8 + size + (size & 1);
        declared_end_ = riff_end_;
        checked_ = next_ + 12;
        next_ += 12;
        return Step::verified;
    }

    // The first index entries name the chunk found where they point, with its size; offsets
    // count from the movie list's type field, or (some writers) from the file's start.
    Step index_agrees(RunView& view, std::uint64_t at, std::uint64_t size) {
        const std::uint64_t entries = std::min<std::uint64_t>(size / 16, kIndexEntriesChecked);
        if (size % 16 != 0)
            return Step::failed;
        for (const std::uint64_t base : {movie_, std::uint64_t(0)}) {
            bool all = true;
            for (std::uint64_t i = 0; i < entries && all; ++i) {
                std::uint8_t e[16];
                std::uint8_t chunk[8];
                if (!view.read_all(at + 16 * i, e, 16))
                    return Step::ran_out;
                const std::uint64_t where = base + le(e + 8, 4);
                all = view.read_all(where, chunk, 8) && std::memcmp(chunk, e, 4) == 0 &&
                      le(chunk + 4, 4) == le(e + 12, 4);
            }
            if (all)
                return Step::verified;
        }
        return Step::failed;
    }

    std::uint64_t riff_end_;
    std::uint64_t movie_ = 0;          // the movie list's type field, once met
    std::vector<std::uint64_t> lists_; // ends of the movie list and its "rec " lists
};

} // namespace

std::unique_ptr<UnitChain> avi_chain(RunView& view, const WalkResult&) {
    std::uint8_t h[12];
    if (!view.read_all(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 ||
        std::memcmp(h + 8, "AVI ", 4) != 0)
        return nullptr;
    const std::uint64_t size = le(h + 4, 4);
    return std::make_unique<AviChain>(8 + size + (size & 1));
}

} // namespace reelsift
