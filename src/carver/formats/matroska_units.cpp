// Matroska and WebM units: the Segment's level-1 elements and every Cluster's children, each
// element's size within its parent, every block of a track the Tracks element lists, the
// Clusters' timestamps never going back, and the Cues agreeing with the Clusters: each cue
// names a Cluster met before it or one that is still to come, and those to come are where the
// Clusters then start.
#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "carver/formats/matroska_ids.h"
#include "carver/formats/unit_chain.h"

namespace reelsift {

namespace {

using namespace formats::matroska;

constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint32_t kCodecId = 0x86;
constexpr std::uint32_t kCodecPrivate = 0x63A2;
constexpr std::uint32_t kCuePoint = 0xBB;
constexpr std::uint32_t kCueTime = 0xB3;
constexpr std::uint32_t kCueTrackPositions = 0xB7;
constexpr std::uint32_t kCueClusterPosition = 0xF1;
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxTracksElement = 1048576;
constexpr std::uint64_t kMaxCuesElement = 16ULL << 20; // larger Cues are taken by their size
constexpr std::size_t kMaxKept = 1 << 20;              // Cluster starts and cued positions kept

struct Element {
    std::uint32_t id = 0;
    std::uint64_t size = 0; // kUnknown when all its bits are set
    std::uint64_t data = 0;
};

enum class Read { ok, bad, ran_out };

// A variable-length integer of 1 to 8 bytes at b[0..got); its length in `length`.
bool vint(const std::uint8_t* b, std::size_t got, int& length, std::uint64_t& value,
          bool& all_ones) {
    if (got == 0 || b[0] == 0)
        return false;
    length = 1;
    while (!(b[0] & (0x80 >> (length - 1))))
        ++length;
    if (got < std::size_t(length))
        return false;
    value = b[0] & (0xFF >> length);
    all_ones = value == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        value = (value << 8) | b[i];
        all_ones = all_ones && b[i] == 0xFF;
    }
    return true;
}

// The element header in b[0..got), for an element at `at`.
Read parse_element(const std::uint8_t* b, std::size_t got, std::uint64_t at, Element& e) {
    int id_length = 1;
    if (got == 0 || b[0] == 0)
        return got == 0 ? Read::ran_out : Read::bad;
    while (id_length <= 4 && !(b[0] & (0x80 >> (id_length - 1))))
        ++id_length;
    if (id_length > 4)
        return Read::bad;
    if (got <= std::size_t(id_length))
        return Read::ran_out;
    e.id = 0;
    for (int i = 0; i < id_length; ++i)
        e.id = (e.id << 8) | b[i];
    int size_length = 0;
    bool all_ones = false;
    std::uint64_t size = 0;
    if (b[id_length] == 0)
        return Read::bad;
    if (!vint(b + id_length, got - id_length, size_length, size, all_ones))
        return Read::ran_out;
    e.size = all_ones ? kUnknown : size;
    e.data = at + id_length + size_length;
    return Read::ok;
}

Read element_at(RunView& view, std::uint64_t at, Element& e) {
    std::uint8_t b[12];
    return parse_element(b, view.read(at, b, sizeof b), at, e);
}

// A cue: where its Cluster starts in the file, and the earliest time it gives for a block there.
struct Cue {
    std::uint64_t at;
    std::uint64_t time;
};

std::uint64_t unsigned_value(RunView& view, const Element& e) {
    std::uint8_t b[8];
    if (e.size == 0 || e.size > 8 || !view.read_all(e.data, b, std::size_t(e.size)))
        return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < e.size; ++i)
        v = (v << 8) | b[i];
    return v;
}

// The Timestamp of `cluster`, its first child but for a CRC-32 or Void before it.
bool cluster_time(RunView& view, const Element& cluster, std::uint64_t& time) {
    std::uint64_t at = cluster.data;
    for (int i = 0; i < 3; ++i) {
        Element child;
        if (element_at(view, at, child) != Read::ok || child.size == kUnknown ||
            (cluster.size != kUnknown && child.size > cluster.data + cluster.size - child.data))
            return false;
        if (child.id == kTimestamp) {
            if (child.size == 0 || child.size > 8)
                return false;
            time = unsigned_value(view, child);
            return true;
        }
        if (child.id != kCrc32 && child.id != kVoid)
            return false;
        at = child.data + child.size;
    }
    return false;
}

class MatroskaChain final : public UnitChain {
public:
    MatroskaChain(std::uint64_t segment_data, std::uint64_t segment_end)
        : segment_data_(segment_data), segment_end_(segment_end) {
        next_ = segment_data;
        checked_ = segment_data;
        declared_end_ = segment_end == kUnknown ? 0 : segment_end;
    }

    Step step(RunView& view) noexcept override {
        if (segment_end_ != kUnknown && next_ == segment_end_)
            return cued_left() ? misfit() : Step::end; // every cued Cluster must have come
        Element e;
        const Read r = element_at(view, next_, e);
        if (r == Read::ran_out)
            return Step::ran_out;
        if (r == Read::bad)
            return fail();
        if (cluster_end_ != 0 && next_ >= cluster_end_)
            cluster_end_ = 0; // the Cluster is over
        const bool in_cluster = cluster_end_ != 0 && cluster_child(e.id);
        if (cluster_end_ == kUnknown && !in_cluster)
            cluster_end_ = 0; // a live Cluster ends at the next level-1 element
        if (!in_cluster && (cluster_end_ != 0 || !level_one(e.id)))
            return fail();
        bool cued = false;
        if (!in_cluster && !cues_agree(view, e, cued))
            return misfit();
        const std::uint64_t parent_end = in_cluster ? cluster_end_ : segment_end_;
        const bool live_cluster = !in_cluster && e.id == kCluster && e.size == kUnknown;
        if (!live_cluster && (e.size == kUnknown || e.size > parent_end - e.data ||
                              e.data > parent_end || e.size > kUnknown - e.data)) {
            fail();
            misfit_ = true;
            return Step::failed;
        }
        std::uint64_t checked = e.data;
        if (in_cluster) {
            if (e.id == kSimpleBlock || e.id == kBlockGroup) {
                nal_bound_ = false;
                nal_failed_ = 0;
                const Read read = block_track(view, e, checked);
                if (read == Read::ran_out)
                    return Step::ran_out;
                if (read == Read::bad) {
                    fail();
                    // A frame whose NAL units stop checking out: the break lies before the
                    // first that does not, and after those that do.
                    failed_at_ = std::max(next_, nal_failed_);
                    return Step::failed;
                }
                // NAL lengths that add up to the frame's size bind it twice over.
                bound_ += nal_bound_ ? 2 : 1;
                if (nal_bound_)
                    strong_checked_ = checked;
                blocks_ = true;
            } else if (e.id == kEncryptedBlock) {
                blocks_ = true;
            } else if (e.id == kPosition || e.id == kPrevSize) {
                // The Cluster's own place in the Segment, and the size of the one before it.
                if (e.size > 8)
                    return fail();
                const std::uint64_t value = unsigned_value(view, e);
                if (view.end_within(e.data, e.size) < e.data + e.size)
                    return Step::ran_out;
                const std::uint64_t expected =
                    e.id == kPosition ? cluster_at_ - segment_data_ : previous_size_;
                // The Cluster before lies within what comes before this one.
                if ((expected != 0 && value != expected) ||
                    (e.id == kPrevSize && value > cluster_at_ - segment_data_))
                    return fail();
                checked = e.data + e.size;
            } else if (e.id == kTimestamp) {
                timed_ = true;
                if (e.size > 8)
                    return fail();
                const std::uint64_t time = unsigned_value(view, e);
                if (view.end_within(e.data, e.size) < e.data + e.size)
                    return Step::ran_out;
                if (time < last_time_)
                    return fail();
                last_time_ = time;
                checked = e.data + e.size;
            }
        } else if (e.id == kCluster) {
            cluster_end_ = live_cluster ? kUnknown : e.data + e.size;
            if (clusters_++ > 0)
                ++bound_;
            keep_cluster(next_);
            previous_size_ = cluster_size_;
            cluster_size_ = live_cluster ? 0 : e.data + e.size - next_;
            cluster_at_ = next_;
            blocks_ = false;
            timed_ = false;
            if (cued)
                ++next_cue_;
            checked_ = e.data;
            strong_checked_ = e.data;
            next_ = e.data;
            return Step::verified;
        } else if (e.id == kTracks) {
            if (!read_tracks(view, e))
                return view.end_within(e.data, e.size) < e.data + e.size ? Step::ran_out : fail();
            checked = e.data + e.size;
            ++bound_;
        } else if (e.id == kCues) {
            if (view.end_within(e.data, e.size) < e.data + e.size)
                return Step::ran_out;
            bool bound = false;
            if (!read_cues(view, e, bound))
                return misfit();
            checked = e.data + e.size;
            if (bound)
                ++bound_; // it names Clusters met before it
        }
        if (view.end_within(e.data, e.size) < e.data + e.size)
            return Step::ran_out;
        checked_ = checked;
        if (!in_cluster || e.id == kTimestamp || e.id == kPosition || e.id == kPrevSize)
            strong_checked_ = checked;
        next_ = e.data + e.size;
        return Step::verified;
    }

    std::uint64_t sure_checked() const override {
        return nal_tracks_.empty() ? checked_ : strong_checked_;
    }
    bool weak_units() const override { return !nal_tracks_.empty(); }

    std::unique_ptr<UnitChain> clone() const override {
        return std::make_unique<MatroskaChain>(*this);
    }

    std::uint64_t checkpoint() const override {
        return cluster_end_ == kUnknown ? 0 : cluster_end_;
    }

    // A block or a Cluster's child that ends right at `disk`, within the 64 KiB before it.
    bool continues_into(WalkReader& reader, std::uint64_t disk) override {
        constexpr std::uint64_t kBack = 65536;
        const std::uint64_t from = disk > kBack ? disk - kBack : 0;
        std::vector<std::uint8_t> b(static_cast<std::size_t>(disk - from) + 12);
        const std::size_t got = reader.read(from, b.data(), b.size());
        for (std::size_t i = 0; i + 2 <= got && from + i < disk; ++i) {
            Element e;
            if (parse_element(b.data() + i, std::min<std::size_t>(12, got - i), from + i, e) ==
                    Read::ok &&
                (e.id == kSimpleBlock || e.id == kBlockGroup) && e.size != kUnknown &&
                e.data + e.size == disk)
                return true;
        }
        return false;
    }

    // A Cluster whose Timestamp is not before the last one.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        std::uint8_t b[4096 + 16];
        for (std::uint64_t at = disk_from; at < disk_from + window; at += 4096) {
            const std::size_t got = reader.read(at, b, sizeof b);
            for (std::size_t i = 0; i + 4 <= got && i < 4096; ++i) {
                if (b[i] != 0x1F || b[i + 1] != 0x43 || b[i + 2] != 0xB6 || b[i + 3] != 0x75)
                    continue;
                RunView there(reader, at + i);
                Element cluster;
                std::uint64_t time = 0;
                if (element_at(there, 0, cluster) == Read::ok &&
                    cluster_time(there, cluster, time) && time >= last_time_)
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
        misfit_ = false;
        return Step::failed;
    }
    Step misfit() {
        fail();
        misfit_ = true;
        return Step::failed;
    }

    bool cued_left() const { return cues_ && next_cue_ < cues_->size(); }

    // The level-1 element `e` at next() against the cued Clusters still to come: none may have
    // been passed over, one cued here must be a Cluster, and a Cluster not cued may not come
    // after the time of the next cued one. `cued`: it is the next cued Cluster.
    bool cues_agree(RunView& view, const Element& e, bool& cued) const {
        if (!cued_left())
            return true;
        const Cue& cue = (*cues_)[next_cue_];
        if (cue.at < next_)
            return false;
        if (cue.at == next_) {
            cued = true;
            return e.id == kCluster;
        }
        std::uint64_t time = 0;
        return e.id != kCluster || e.size == kUnknown || !cluster_time(view, e, time) ||
               time <= cue.time;
    }

    void keep_cluster(std::uint64_t at) {
        if (!clusters_at_) {
            clusters_at_ = std::make_shared<std::vector<std::uint64_t>>();
        } else if (clusters_at_.use_count() > 1) {
            clusters_at_ = std::make_shared<std::vector<std::uint64_t>>(*clusters_at_);
        }
        if (clusters_at_->size() < kMaxKept)
            clusters_at_->push_back(at);
        else
            clusters_lost_ = true;
    }

    bool met_cluster(std::uint64_t at) const {
        if (!clusters_at_)
            return false;
        if (clusters_lost_ && at > clusters_at_->back())
            return true; // past what was kept: taken on trust
        return std::binary_search(clusters_at_->begin(), clusters_at_->end(), at);
    }

    // The Cues element's cue points: each Cluster position one of a Cluster met before the
    // Cues, or one past them within the Segment, kept to be met later. `bound`: a position
    // named a Cluster met.
    bool read_cues(RunView& view, const Element& cues, bool& bound) {
        if (cues.size > kMaxCuesElement)
            return true;
        std::vector<std::uint8_t> b(static_cast<std::size_t>(cues.size));
        if (!view.read_all(cues.data, b.data(), b.size()))
            return false;
        std::vector<Cue> ahead;
        if (cued_left())
            ahead.assign(cues_->begin() + std::ptrdiff_t(next_cue_), cues_->end());
        const std::uint64_t cues_end = cues.data + cues.size;
        // The children of b[from, to) through `each(element, offset of its data in b)`.
        const auto children = [&](std::size_t from, std::size_t to, const auto& each) {
            while (from < to) {
                Element c;
                if (parse_element(b.data() + from, to - from, from, c) != Read::ok ||
                    c.size == kUnknown || c.size > to - c.data)
                    return false;
                if (!each(c))
                    return false;
                from = static_cast<std::size_t>(c.data + c.size);
            }
            return true;
        };
        const auto value = [&](const Element& c) {
            std::uint64_t v = 0;
            for (std::size_t i = 0; i < c.size && i < 8; ++i)
                v = (v << 8) | b[std::size_t(c.data) + i];
            return v;
        };
        const bool ok = children(0, b.size(), [&](const Element& point) {
            if (point.id != kCuePoint)
                return true;
            std::uint64_t time = 0;
            std::vector<std::uint64_t> positions;
            const auto end = static_cast<std::size_t>(point.data + point.size);
            const bool parsed = children(std::size_t(point.data), end, [&](const Element& field) {
                if (field.id == kCueTime) {
                    time = value(field);
                    return field.size <= 8;
                }
                if (field.id != kCueTrackPositions)
                    return true;
                const auto field_end = static_cast<std::size_t>(field.data + field.size);
                return children(std::size_t(field.data), field_end, [&](const Element& p) {
                    if (p.id == kCueClusterPosition) {
                        if (p.size == 0 || p.size > 8)
                            return false;
                        positions.push_back(value(p));
                    }
                    return true;
                });
            });
            if (!parsed)
                return false;
            for (const std::uint64_t position : positions) {
                if (position >= kUnknown - segment_data_)
                    return false;
                const std::uint64_t at = segment_data_ + position;
                if (at < next_) {
                    if (!met_cluster(at))
                        return false;
                    bound = true;
                } else if (at < cues_end || (segment_end_ != kUnknown && at >= segment_end_)) {
                    return false;
                } else if (ahead.size() < kMaxKept) {
                    ahead.push_back({at, time});
                }
            }
            return true;
        });
        if (!ok)
            return false;
        std::sort(ahead.begin(), ahead.end(), [](const Cue& x, const Cue& y) {
            return x.at != y.at ? x.at < y.at : x.time < y.time;
        });
        ahead.erase(std::unique(ahead.begin(), ahead.end(),
                                [](const Cue& x, const Cue& y) { return x.at == y.at; }),
                    ahead.end());
        cues_ =
            ahead.empty() ? nullptr : std::make_shared<const std::vector<Cue>>(std::move(ahead));
        next_cue_ = 0;
        return true;
    }

    bool known_track(std::uint64_t number) const {
        return std::find(tracks_.begin(), tracks_.end(), number) != tracks_.end();
    }

    // A track whose frames are H.264 or H.265 NAL units in length-prefixed form: the bytes of
    // each length (0: not such a track).
    // Its frames are checked so once its first one chained: a writer that put the frames in
    // another form (start codes) leaves the track's frames unchecked, not the file broken.
    struct NalTrack {
        std::uint64_t number;
        std::uint8_t length_size;
        bool hevc;
        bool proven = false;
    };
    NalTrack* nal_track(std::uint64_t number) {
        for (NalTrack& t : nal_tracks_)
            if (t.number == number)
                return &t;
        return nullptr;
    }

    // Whether the frame in [at, end) is a chain of NAL units with valid headers whose lengths
    // add up to its size exactly.
    // `failed`: where the first NAL unit that does not check out begins.
    static Read nal_chain(RunView& view, std::uint64_t at, std::uint64_t end, const NalTrack& t,
                          std::uint64_t& checked, std::uint64_t& failed) {
        failed = at;
        if (at >= end)
            return Read::bad;
        while (at < end) {
            failed = at;
            std::uint8_t b[6];
            const std::size_t n = t.length_size + 2u;
            if (end - at < n)
                return Read::bad;
            if (!view.read_all(at, b, n))
                return view.end_within(at, n) < at + n ? Read::ran_out : Read::bad;
            std::uint64_t length = 0;
            for (std::size_t i = 0; i < t.length_size; ++i)
                length = (length << 8) | b[i];
            const std::uint8_t h = b[t.length_size];
            const bool header_ok =
                !(h & 0x80) && (t.hevc ? ((h >> 1) & 0x3F) <= 40 && (b[t.length_size + 1] & 7) != 0
                                       : (h & 0x1F) != 0 && (h & 0x1F) <= 23);
            if (length == 0 || length > end - at - t.length_size || !header_ok)
                return Read::bad;
            checked = at + n;
            at += t.length_size + length;
        }
        return Read::ok;
    }

    // The block's track number, the first field of a SimpleBlock or of a BlockGroup's Block.
    Read block_track(RunView& view, const Element& e, std::uint64_t& checked) {
        std::uint64_t at = e.data;
        if (e.id == kBlockGroup) {
            Element block;
            const Read r = element_at(view, e.data, block);
            if (r != Read::ok)
                return r;
            if (block.id != kBlock || block.data > e.data + e.size)
                return Read::bad;
            at = block.data;
        }
        std::uint8_t b[12];
        const std::size_t got = view.read(at, b, sizeof b);
        int length = 0;
        std::uint64_t number = 0;
        bool all_ones = false;
        if (!vint(b, got, length, number, all_ones))
            return got < 8 ? Read::ran_out : Read::bad;
        if (got < std::size_t(length) + 3)
            return Read::ran_out;
        if (!known_track(number) || at + length + 3 > e.data + e.size)
            return Read::bad;
        checked = at + length + 3; // track, timecode and flags
        // An unlaced frame of an H.264 or H.265 track: its NAL units, up to the block's end
        // (a Block inside a BlockGroup may be followed by its references).
        NalTrack* nal = nal_track(number);
        if (nal && (b[length + 2] & 0x06) == 0) {
            Element block;
            std::uint64_t end = e.data + e.size;
            if (e.id == kBlockGroup && element_at(view, e.data, block) == Read::ok)
                end = block.data + block.size;
            std::uint64_t frame_checked = checked;
            const Read r = nal_chain(view, checked, end, *nal, frame_checked, nal_failed_);
            if (r == Read::ok) {
                nal->proven = true;
                nal_bound_ = true;
                checked = frame_checked;
            } else if (nal->proven) {
                return r;
            } else if (r == Read::bad) {
                std::erase_if(nal_tracks_, [&](const NalTrack& t) { return t.number == number; });
            } else {
                return r;
            }
        }
        return Read::ok;
    }

    // The track numbers of the TrackEntry elements.
    bool read_tracks(RunView& view, const Element& tracks) {
        if (tracks.size > kMaxTracksElement)
            return false;
        const std::uint64_t end = tracks.data + tracks.size;
        std::uint64_t at = tracks.data;
        while (at < end) {
            Element entry;
            if (element_at(view, at, entry) != Read::ok || entry.size > end - entry.data)
                return false;
            if (entry.id == kTrackEntry) {
                std::uint64_t number = 0;
                std::vector<std::uint8_t> codec;
                std::uint8_t config[23] = {};
                std::uint64_t child_at = entry.data;
                const std::uint64_t entry_end = entry.data + entry.size;
                while (child_at < entry_end) {
                    Element child;
                    if (element_at(view, child_at, child) != Read::ok ||
                        child.size > entry_end - child.data)
                        return false;
                    if (child.id == kTrackNumber)
                        number = unsigned_value(view, child);
                    else if (child.id == kCodecId && child.size <= 32)
                        codec.resize(static_cast<std::size_t>(child.size)),
                            view.read_all(child.data, codec.data(), codec.size());
                    else if (child.id == kCodecPrivate && child.size >= 7)
                        view.read_all(child.data, config,
                                      std::min<std::size_t>(sizeof config, child.size));
                    child_at = child.data + child.size;
                }
                tracks_.push_back(number);
                const std::string_view id(reinterpret_cast<const char*>(codec.data()),
                                          codec.size());
                // The length size from the decoder configuration: AVC's fifth byte, HEVC's
                // twenty-second.
                if (id.starts_with("V_MPEG4/ISO/AVC") && config[0] == 1)
                    nal_tracks_.push_back({number, std::uint8_t((config[4] & 3) + 1), false});
                else if (id.starts_with("V_MPEGH/ISO/HEVC") && config[0] == 1)
                    nal_tracks_.push_back({number, std::uint8_t((config[21] & 3) + 1), true});
                number = 0;
                codec.clear();
                std::fill(std::begin(config), std::end(config), std::uint8_t(0));
            }
            at = entry.data + entry.size;
        }
        return !tracks_.empty();
    }

    std::uint64_t segment_data_;
    std::uint64_t segment_end_;
    std::uint64_t cluster_end_ = 0; // 0: not inside a Cluster; kUnknown: a live one
    std::uint64_t last_time_ = 0;
    std::uint64_t clusters_ = 0;
    std::uint64_t cluster_at_ = 0;    // where the current Cluster starts
    std::uint64_t cluster_size_ = 0;  // its whole size (0: a live one)
    std::uint64_t previous_size_ = 0; // the one before it's (0: none, or a live one)
    bool blocks_ = false;             // a block of the current Cluster was met
    bool timed_ = false;              // and its Timestamp
    std::vector<std::uint64_t> tracks_;
    std::vector<NalTrack> nal_tracks_;
    std::uint64_t strong_checked_ = 0; // checked() as of the last unit bound by more than a
                                       // track number
    bool nal_bound_ = false;           // the last block's frame chained its NAL units
    std::uint64_t nal_failed_ = 0;     // where its chain failed
    // Where the Clusters met start, in order (shared between copies until one adds to it).
    std::shared_ptr<std::vector<std::uint64_t>> clusters_at_;
    bool clusters_lost_ = false; // more Clusters than were kept
    // The cued Clusters still to come, by position, and the next of them.
    std::shared_ptr<const std::vector<Cue>> cues_;
    std::size_t next_cue_ = 0;
};

} // namespace

std::unique_ptr<UnitChain> matroska_chain(RunView& view, const WalkResult&) {
    Element header, segment;
    if (element_at(view, 0, header) != Read::ok || header.id != kEbml || header.size > 4096 ||
        element_at(view, header.data + header.size, segment) != Read::ok || segment.id != kSegment)
        return nullptr;
    if (segment.size != kUnknown && segment.size > kUnknown - segment.data)
        return nullptr;
    return std::make_unique<MatroskaChain>(
        segment.data, segment.size == kUnknown ? kUnknown : segment.data + segment.size);
}

} // namespace reelsift
