// MP4, QuickTime and 3GPP units: the top-level boxes, each of a type that stands at the top
// level and of a size that the next box starts after, up to a second "ftyp" or "moov" (the
// next file), anything that is no top-level box, or the source's end. The file ends there when
// it holds its "moov" (whose first box is its header), and is cut short when it does not. The
// boxes alone do not place the media data; where the "moov" can be read before its media data
// is walked (it comes first, or right after the "mdat"), its sample tables (chunk offsets,
// samples per chunk, sample sizes) place every sample, and each sample of an H.264 or H.265
// track in length-prefixed form must be a chain of NAL units with valid headers whose lengths
// add up to its size exactly. Only then is a continuation looked for.
#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "carver/formats/byte_order.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

using formats::be;

namespace {

constexpr std::uint64_t kMaxIndex = 67108864; // a larger "moov" is not read
constexpr std::size_t kMaxSamples = 4194304;
// Where a "moov" written apart from its media data is looked for, around each place searched.
constexpr std::uint64_t kIndexAhead = 16ULL << 20;
constexpr std::uint64_t kIndexBehind = 4ULL << 20;

// How a track's samples are checked.
enum class Coding : std::uint8_t {
    none,  // by place only (audio, and codecs whose frames carry no fixed start)
    nal,   // H.264 or H.265 in length-prefixed form
    mpeg4, // MPEG-4 Part 2: a start code (a VOP, or the headers before the first)
    h263,  // H.263: the picture start code
};

struct Sample {
    std::uint64_t offset;
    std::uint32_t size;
    Coding coding;
    std::uint8_t length_size; // NAL: bytes of each NAL length
    bool hevc;
};

using Bytes = std::vector<std::uint8_t>;

// A box inside `b` at `at`, up to `end`: its type and the range of its contents.
struct Box {
    std::string_view type;
    std::size_t data = 0;
    std::size_t end = 0;
};

bool box_at(const Bytes& b, std::size_t at, std::size_t end, Box& box) {
    if (at + 8 > end)
        return false;
    std::uint64_t size = be(b.data() + at, 4);
    std::size_t header = 8;
    if (size == 1) {
        if (at + 16 > end)
            return false;
        size = be(b.data() + at + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    if (size < header || size > end - at)
        return false;
    box.type = std::string_view(reinterpret_cast<const char*>(b.data()) + at + 4, 4);
    box.data = at + header;
    box.end = at + static_cast<std::size_t>(size);
    return true;
}

// The first child of type `type` in [from, end).
bool child(const Bytes& b, std::size_t from, std::size_t end, std::string_view type, Box& out) {
    Box box;
    for (std::size_t at = from; box_at(b, at, end, box); at = box.end)
        if (box.type == type) {
            out = box;
            return true;
        }
    return false;
}

// A track's samples, placed by its sample table; false when the table is not whole.
bool track_samples(const Bytes& b, const Box& trak, std::vector<Sample>& out) {
    Box mdia, minf, stbl, stsd, stsz, stsc, stco;
    if (!child(b, trak.data, trak.end, "mdia", mdia) ||
        !child(b, mdia.data, mdia.end, "minf", minf) ||
        !child(b, minf.data, minf.end, "stbl", stbl) ||
        !child(b, stbl.data, stbl.end, "stsd", stsd) ||
        !child(b, stbl.data, stbl.end, "stsz", stsz) ||
        !child(b, stbl.data, stbl.end, "stsc", stsc))
        return false;
    bool large = false;
    if (!child(b, stbl.data, stbl.end, "stco", stco)) {
        if (!child(b, stbl.data, stbl.end, "co64", stco))
            return false;
        large = true;
    }
    // The first sample description: its codec, and for H.264 or H.265 the NAL length size
    // its configuration record gives.
    std::uint8_t length_size = 0;
    bool hevc = false;
    Coding coding = Coding::none;
    if (stsd.data + 16 <= stsd.end) {
        Box entry;
        if (box_at(b, stsd.data + 8, stsd.end, entry)) {
            const bool avc = entry.type == "avc1" || entry.type == "avc3";
            hevc = entry.type == "hvc1" || entry.type == "hev1";
            Box config;
            // A visual sample entry's own fields take 78 bytes before its boxes.
            if ((avc && child(b, entry.data + 78, entry.end, "avcC", config) &&
                 config.data + 5 <= config.end) ||
                (hevc && child(b, entry.data + 78, entry.end, "hvcC", config) &&
                 config.data + 22 <= config.end)) {
                length_size = static_cast<std::uint8_t>((b[config.data + (avc ? 4 : 21)] & 3) + 1);
                coding = length_size == 3 ? Coding::none : Coding::nal;
            } else if (entry.type == "mp4v") {
                coding = Coding::mpeg4;
            } else if (entry.type == "s263" || entry.type == "h263") {
                coding = Coding::h263;
            }
        }
    }
    if (stsz.data + 12 > stsz.end || stsc.data + 8 > stsc.end || stco.data + 8 > stco.end)
        return false;
    const std::uint64_t fixed = be(b.data() + stsz.data + 4, 4);
    const std::uint64_t count = be(b.data() + stsz.data + 8, 4);
    const std::uint64_t runs = be(b.data() + stsc.data + 4, 4);
    const std::uint64_t chunks = be(b.data() + stco.data + 4, 4);
    const std::size_t entry_size = large ? 8 : 4;
    if (count > kMaxSamples || (fixed == 0 && stsz.data + 12 + 4 * count > stsz.end) ||
        stsc.data + 8 + 12 * runs > stsc.end || stco.data + 8 + entry_size * chunks > stco.end)
        return false;
    std::uint64_t sample = 0;
    for (std::uint64_t r = 0; r < runs && sample < count; ++r) {
        const std::uint8_t* e = b.data() + stsc.data + 8 + 12 * r;
        const std::uint64_t first = be(e, 4);
        const std::uint64_t per_chunk = be(e + 4, 4);
        const std::uint64_t last =
            r + 1 < runs ? be(e + 12, 4) : chunks + 1; // the next run's first chunk
        if (first == 0 || last < first || per_chunk == 0)
            return false;
        for (std::uint64_t chunk = first; chunk < last && chunk <= chunks && sample < count;
             ++chunk) {
            std::uint64_t offset = be(b.data() + stco.data + 8 + entry_size * (chunk - 1),
                                      static_cast<int>(entry_size));
            for (std::uint64_t i = 0; i < per_chunk && sample < count; ++i, ++sample) {
                const std::uint64_t size =
                    fixed ? fixed : be(b.data() + stsz.data + 12 + 4 * sample, 4);
                if (out.size() >= kMaxSamples)
                    return false;
                out.push_back(
                    {offset, static_cast<std::uint32_t>(size), coding, length_size, hevc});
                offset += size;
            }
        }
    }
    return sample == count;
}

// Whether the boxes in [from, end) follow one another up to `end` exactly, and so do those
// inside each container box among them (the index's tree holds together to its last byte).
bool boxes_fill(const Bytes& b, std::size_t from, std::size_t end, int depth = 0) {
    static constexpr std::string_view kContainers[] = {"trak", "mdia", "minf", "stbl",
                                                       "edts", "dinf", "mvex", "udta"};
    Box box;
    std::size_t at = from;
    for (; at < end; at = box.end) {
        if (!box_at(b, at, end, box))
            return false;
        if (depth < 6 &&
            std::find(std::begin(kContainers), std::end(kContainers), box.type) !=
                std::end(kContainers) &&
            !boxes_fill(b, box.data, box.end, depth + 1))
            return false;
    }
    return at == end;
}

// Every sample of every track in file order, or nothing when a table is not whole.
std::vector<Sample> sample_table(const Bytes& moov) {
    if (!boxes_fill(moov, 8, moov.size()))
        return {};
    std::vector<Sample> samples;
    Box trak;
    std::size_t at = 8;
    Box box;
    for (; box_at(moov, at, moov.size(), box); at = box.end) {
        if (box.type != "trak")
            continue;
        trak = box;
        if (!track_samples(moov, trak, samples))
            return {};
    }
    std::sort(samples.begin(), samples.end(),
              [](const Sample& x, const Sample& y) { return x.offset < y.offset; });
    return samples;
}

bool top_level_type(std::string_view type) {
    static constexpr std::string_view kTypes[] = {"ftyp", "styp", "moov", "mdat", "free", "skip",
                                                  "wide", "uuid", "moof", "mfra", "sidx", "ssix",
                                                  "prft", "emsg", "pdin", "meta", "meco", "pnot"};
    for (std::string_view t : kTypes)
        if (t == type)
            return true;
    return false;
}

class Mp4Chain final : public UnitChain {
public:
    Mp4Chain() = default;

    Step step(RunView& view) noexcept override {
        if (samples_ && next_sample_ < samples_->size() &&
            (*samples_)[next_sample_].offset < media_end_)
            return sample(view);
        if (samples_ && media_end_ != 0) {
            if (next_ > media_end_)
                return fail();
            next_ = media_end_; // past the last sample, to the box after the media data
            media_end_ = 0;
        }
        std::uint8_t head[16];
        const std::size_t got = view.read(next_, head, sizeof head);
        if (got < 8) {
            if (view.end_within(next_, 8) < next_ + 8)
                return moov_ && got == 0 ? Step::end : Step::ran_out;
            return moov_ ? Step::end : fail();
        }
        const std::string_view type(reinterpret_cast<const char*>(head) + 4, 4);
        if (!top_level_type(type) || (type == "ftyp" && next_ != 0) || (type == "moov" && moov_))
            return moov_ ? Step::end : fail();
        std::uint64_t size = be(head, 4);
        std::uint64_t header = 8;
        if (size == 1) {
            if (got < 16)
                return Step::ran_out;
            size = be(head + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = view.end_within(next_, ~std::uint64_t(0)) - next_; // runs to the end
        }
        if (size < header || size > ~std::uint64_t(0) - next_)
            return fail();
        if (view.end_within(next_, size) < next_ + size)
            return Step::ran_out;
        if (type == "mdat" && !samples_ && !moov_)
            read_index(view, next_ + header, next_ + size);
        if (type == "mdat" && samples_) {
            // Into the media data: its samples are the units.
            if (boxes_++ > 0)
                ++bound_;
            media_end_ = next_ + size;
            checked_ = next_ + header;
            next_ += header;
            return Step::verified;
        }
        if (type == "moov") {
            std::uint8_t child[8];
            if (!view.read_all(next_ + header, child, 8) ||
                (std::string_view(reinterpret_cast<const char*>(child) + 4, 4) != "mvhd" &&
                 std::string_view(reinterpret_cast<const char*>(child) + 4, 4) != "cmov"))
                return fail();
            // The whole index, where it is not too large to read: its boxes hold together.
            if (header == 8 && size <= kMaxIndex) {
                Bytes moov(static_cast<std::size_t>(size));
                // With a table read before (from this index found apart, or whole), it is
                // this index: the same samples.
                if (!view.read_all(next_, moov.data(), moov.size()) ||
                    !boxes_fill(moov, 8, moov.size()) || (samples_ && !same_samples(moov))) {
                    fail();
                    failed_at_ = next_ + size - 1; // its bytes up to its end may be another's
                    return Step::failed;
                }
                moov_whole_ = true;
                if (!samples_) {
                    // The index before its media data: the samples that follow are placed.
                    std::vector<Sample> samples = sample_table(moov);
                    if (!samples.empty())
                        samples_ = std::make_shared<const std::vector<Sample>>(std::move(samples));
                }
            }
            moov_ = true;
        }
        if (boxes_++ > 0)
            ++bound_;
        checked_ = next_ + header;
        next_ += size;
        return Step::verified;
    }

    std::unique_ptr<UnitChain> clone() const override { return std::make_unique<Mp4Chain>(*this); }
    bool placed() const override { return samples_ != nullptr; }
    bool ends_anywhere() const override { return false; }
    bool sure_end() const override { return moov_whole_; }

private:
    Step fail() {
        failed_at_ = next_;
        return Step::failed;
    }

    // The "moov" of the media data that ends at `at`: right there while the bytes are in one
    // piece, else a "moov" box elsewhere on the source (written after the data, in a piece of
    // its own) whose samples all lie in this media data and whose first samples verify here.
    void read_index(RunView& view, std::uint64_t media_start, std::uint64_t at) {
        if (auto samples = index_at(view.reader(), view.disk_offset(at), media_start, at)) {
            if (view.end_within(at, 8) == at + 8) // the table came from where it belongs
                samples_ = std::move(samples);
            if (samples_)
                return;
        }
        // Only for a file whose boxes chained before its media data (an "ftyp" first): where
        // it would lie in one piece, and after the file's start (a camera that wrote its
        // first cluster last).
        if (bound_ == 0)
            return;
        if (split_index(view, media_start, at))
            return;
        for (const std::uint64_t around : {view.disk_offset(at), view.disk_offset(0)}) {
            const std::uint64_t from = around > kIndexBehind ? around - kIndexBehind : 0;
            if (search_index(view, from, around + kIndexAhead, media_start, at))
                return;
        }
    }

    bool same_samples(const Bytes& moov) const {
        const std::vector<Sample> samples = sample_table(moov);
        return samples.size() == samples_->size() &&
               std::equal(samples.begin(), samples.end(), samples_->begin(),
                          [](const Sample& a, const Sample& b) {
                              return a.offset == b.offset && a.size == b.size;
                          });
    }

    // A "moov" that starts where it belongs but runs past the end of its piece: its rest in a
    // cluster elsewhere, where the next box header its first part points to is found, and
    // with which the whole index holds together.
    bool split_index(RunView& view, std::uint64_t media_start, std::uint64_t at) {
        std::uint8_t head[8];
        if (!view.read_all(at, head, 8) ||
            std::string_view(reinterpret_cast<const char*>(head) + 4, 4) != "moov")
            return false;
        const std::uint64_t size = be(head, 4);
        if (size < 16 || size > kMaxIndex || view.end_within(at, size) < at + size)
            return false;
        Bytes moov(static_cast<std::size_t>(size));
        if (!view.read_all(at, moov.data(), moov.size()))
            return false;
        WalkReader& reader = view.reader();
        const std::uint64_t disk = view.disk_offset(at);
        for (std::uint64_t grid = 65536; grid >= 512; grid /= 2) {
            // The piece ends at a grid boundary inside the index.
            for (std::uint64_t keep = (grid - disk % grid) % grid; keep < size; keep += grid) {
                if (keep < 16)
                    continue;
                const std::size_t header = next_header(moov, static_cast<std::size_t>(keep));
                if (header == 0 || header + 8 > moov.size())
                    continue;
                const std::uint64_t from =
                    disk + keep > kIndexBehind ? disk + keep - kIndexBehind : 0;
                for (std::uint64_t c = from - from % grid; c < disk + keep + kIndexAhead;
                     c += grid) {
                    if (c == disk + keep)
                        continue;
                    std::uint8_t box[8];
                    if (!reader.read_all(c + (header - keep), box, 8)) {
                        if (c > disk + keep)
                            break; // past the source's end
                        continue;
                    }
                    const std::uint64_t box_size = be(box, 4);
                    if (box_size < 8 || box_size > size - header ||
                        !std::all_of(box + 4, box + 8, [](std::uint8_t ch) {
                            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                                   ch == ' ' || (ch >= 'A' && ch <= 'Z') || ch == 0xA9;
                        }))
                        continue;
                    Bytes whole = moov;
                    if (!reader.read_all(c, whole.data() + keep, whole.size() - keep))
                        continue;
                    auto samples = table_within(whole, media_start, at);
                    if (samples && first_samples_verify(view, *samples)) {
                        samples_ = std::move(samples);
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // Where the first box header at or after `keep` lies in `moov`, as its boxes before `keep`
    // say (0 when they do not reach so far).
    static std::size_t next_header(const Bytes& moov, std::size_t keep) {
        static constexpr std::string_view kContainers[] = {"trak", "mdia", "minf", "stbl",
                                                           "edts", "dinf", "mvex", "udta"};
        std::size_t at = 8;
        std::size_t end = moov.size();
        for (int depth = 0; depth < 8;) {
            if (at >= keep)
                return at;
            if (at + 8 > keep)
                return 0; // the header itself is cut
            Box box;
            if (!box_at(moov, at, end, box) && !(box_at(moov, at, moov.size(), box)))
                return 0;
            if (box.end <= keep) {
                at = box.end;
                continue;
            }
            // The cut lies inside this box: its children, if it has any.
            if (std::find(std::begin(kContainers), std::end(kContainers), box.type) ==
                std::end(kContainers))
                return box.end;
            at = box.data;
            end = box.end;
            ++depth;
        }
        return 0;
    }

    static std::shared_ptr<const std::vector<Sample>>
    table_within(const Bytes& moov, std::uint64_t media_start, std::uint64_t media_end) {
        std::vector<Sample> samples = sample_table(moov);
        if (samples.empty() || samples.front().offset < media_start ||
            samples.back().offset + samples.back().size > media_end)
            return nullptr;
        return std::make_shared<const std::vector<Sample>>(std::move(samples));
    }

    bool search_index(RunView& view, std::uint64_t from, std::uint64_t to,
                      std::uint64_t media_start, std::uint64_t media_end) {
        std::uint8_t block[65536 + 8];
        for (std::uint64_t disk = from; disk < to; disk += 65536) {
            const std::size_t got = view.reader().read(disk, block, sizeof block);
            for (std::size_t i = 4; i + 4 <= got && i < 65536 + 4; ++i) {
                if (block[i] != 'm' || block[i + 1] != 'o' || block[i + 2] != 'o' ||
                    block[i + 3] != 'v')
                    continue;
                auto samples = index_at(view.reader(), disk + i - 4, media_start, media_end);
                if (samples && first_samples_verify(view, *samples)) {
                    samples_ = std::move(samples);
                    return true;
                }
            }
            if (got < sizeof block)
                break;
        }
        return false;
    }

    // The sample table of the "moov" box at source offset `disk`, when all its samples lie in
    // [media_start, media_end).
    static std::shared_ptr<const std::vector<Sample>> index_at(WalkReader& reader,
                                                               std::uint64_t disk,
                                                               std::uint64_t media_start,
                                                               std::uint64_t media_end) {
        std::uint8_t head[8];
        if (!reader.read_all(disk, head, 8) ||
            std::string_view(reinterpret_cast<const char*>(head) + 4, 4) != "moov")
            return nullptr;
        const std::uint64_t size = be(head, 4);
        if (size < 16 || size > kMaxIndex)
            return nullptr;
        Bytes moov(static_cast<std::size_t>(size));
        if (!reader.read_all(disk, moov.data(), moov.size()))
            return nullptr;
        std::vector<Sample> samples = sample_table(moov);
        if (samples.empty() || samples.front().offset < media_start ||
            samples.back().offset + samples.back().size > media_end)
            return nullptr;
        return std::make_shared<const std::vector<Sample>>(std::move(samples));
    }

    // The first samples that are checked verify where the table puts them.
    bool first_samples_verify(RunView& view, const std::vector<Sample>& samples) {
        Mp4Chain probe(*this);
        probe.samples_ = std::make_shared<const std::vector<Sample>>(samples);
        probe.media_end_ = samples.back().offset + samples.back().size;
        // Two checked samples, or one where the next already lies past the file's first piece
        // (a first cluster holds little more than the first frame).
        const std::uint64_t bound = probe.bound_;
        for (int i = 0; i < 64 && probe.bound_ < bound + 2; ++i)
            if (probe.sample(view) != Step::verified)
                return probe.bound_ > bound;
        return probe.bound_ >= bound + 2;
    }

    // The next sample: where the table puts it, and for NAL tracks its chain of NAL units.
    Step sample(RunView& view) {
        const Sample& s = (*samples_)[next_sample_];
        if (s.offset < next_ || s.size > media_end_ - s.offset)
            return fail(); // samples that overlap or leave the media data: a broken table
        if (view.end_within(s.offset, s.size) < s.offset + s.size)
            return Step::ran_out;
        std::uint64_t checked = s.offset;
        if (s.coding == Coding::mpeg4 || s.coding == Coding::h263) {
            std::uint8_t b[3];
            if (s.size < 3 || !view.read_all(s.offset, b, 3) || b[0] != 0 || b[1] != 0 ||
                (s.coding == Coding::mpeg4 ? b[2] != 1 : (b[2] & 0xFC) != 0x80)) {
                failed_at_ = s.offset;
                return Step::failed;
            }
            checked = s.offset + 3;
            ++bound_;
        } else if (s.coding == Coding::nal) {
            std::uint64_t at = s.offset;
            const std::uint64_t end = s.offset + s.size;
            while (at < end) {
                std::uint8_t b[6];
                const std::size_t n = s.length_size + 2u;
                if (end - at < n || !view.read_all(at, b, n)) {
                    failed_at_ = at;
                    return Step::failed;
                }
                const std::uint64_t length = be(b, s.length_size);
                const std::uint8_t h = b[s.length_size];
                const bool header_ok =
                    !(h & 0x80) &&
                    (s.hevc ? ((h >> 1) & 0x3F) <= 40 && (b[s.length_size + 1] & 7) != 0
                            : (h & 0x1F) != 0 && (h & 0x1F) <= 23);
                if (length == 0 || length > end - at - s.length_size || !header_ok) {
                    failed_at_ = at;
                    return Step::failed;
                }
                checked = at + n;
                at += s.length_size + length;
            }
            // Lengths that add up exactly to the size the index gives bind the sample twice
            // over: a NAL length of four bytes matches by chance once in 2^32.
            bound_ += 2;
        }
        if (s.coding != Coding::none) // a sample checked by place only tells nothing
            checked_ = std::max(checked_, checked);
        next_ = s.offset + s.size;
        ++next_sample_;
        return Step::verified;
    }

    bool moov_ = false;
    bool moov_whole_ = false; // the "moov" was read whole and its boxes hold together
    std::uint64_t boxes_ = 0;
    std::shared_ptr<const std::vector<Sample>> samples_; // shared by clones
    std::size_t next_sample_ = 0;
    std::uint64_t media_end_ = 0; // while inside the "mdat": its end
};

} // namespace

std::unique_ptr<UnitChain> mp4_chain(RunView& view, const WalkResult&) {
    std::uint8_t head[8];
    if (!view.read_all(0, head, sizeof head) ||
        !top_level_type(std::string_view(reinterpret_cast<const char*>(head) + 4, 4)))
        return nullptr;
    return std::make_unique<Mp4Chain>();
}

} // namespace reelsift
