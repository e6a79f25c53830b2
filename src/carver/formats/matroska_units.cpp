// Matroska and WebM units: the Segment's level-1 elements and every Cluster's children, each
// element's size within its parent, every block of a track the Tracks element lists, and the
// Clusters' timestamps never going back.
#include <algorithm>
#include <limits>
#include <vector>

#include "carver/formats/unit_chain.h"

namespace reelsift {

namespace {

constexpr std::uint32_t kEbml = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackNumber = 0xD7;
constexpr std::uint32_t kTimestamp = 0xE7;
constexpr std::uint32_t kSimpleBlock = 0xA3;
constexpr std::uint32_t kBlockGroup = 0xA0;
constexpr std::uint32_t kBlock = 0xA1;
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMaxTracksElement = 1048576;

bool level_one(std::uint32_t id) {
    switch (id) {
    case 0x114D9B74: // SeekHead
    case 0x1549A966: // Info
    case kTracks:
    case 0x1C53BB6B: // Cues
    case 0x1043A770: // Chapters
    case kCluster:
    case 0x1254C367: // Tags
    case 0x1941A469: // Attachments
    case 0xEC:       // Void
    case 0xBF:       // CRC-32
        return true;
    default:
        return false;
    }
}

bool cluster_child(std::uint32_t id) {
    switch (id) {
    case kTimestamp:
    case 0xA7: // Position
    case 0xAB: // PrevSize
    case kSimpleBlock:
    case kBlockGroup:
    case 0xAF:   // EncryptedBlock
    case 0x5854: // SilentTracks
    case 0xEC:   // Void
    case 0xBF:   // CRC-32
        return true;
    default:
        return false;
    }
}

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

std::uint64_t unsigned_value(RunView& view, const Element& e) {
    std::uint8_t b[8];
    if (e.size == 0 || e.size > 8 || !view.read_all(e.data, b, std::size_t(e.size)))
        return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < e.size; ++i)
        v = (v << 8) | b[i];
    return v;
}

class MatroskaChain final : public UnitChain {
public:
    MatroskaChain(std::uint64_t segment_data, std::uint64_t segment_end)
        : segment_end_(segment_end) {
        next_ = segment_data;
        checked_ = segment_data;
        declared_end_ = segment_end == kUnknown ? 0 : segment_end;
    }

    Step step(RunView& view) noexcept override {
        if (segment_end_ != kUnknown && next_ == segment_end_)
            return Step::end;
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
                const Read block = block_track(view, e, checked);
                if (block == Read::ran_out)
                    return Step::ran_out;
                if (block == Read::bad)
                    return fail();
                ++bound_;
            } else if (e.id == kTimestamp) {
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
            checked_ = e.data;
            next_ = e.data;
            return Step::verified;
        } else if (e.id == kTracks) {
            if (!read_tracks(view, e))
                return view.end_within(e.data, e.size) < e.data + e.size ? Step::ran_out : fail();
            checked = e.data + e.size;
            ++bound_;
        }
        if (view.end_within(e.data, e.size) < e.data + e.size)
            return Step::ran_out;
        checked_ = checked;
        next_ = e.data + e.size;
        return Step::verified;
    }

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

    // A Cluster whose first child is a Timestamp not before the last one.
    bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) override {
        std::uint8_t b[4096 + 16];
        for (std::uint64_t at = disk_from; at < disk_from + window; at += 4096) {
            const std::size_t got = reader.read(at, b, sizeof b);
            for (std::size_t i = 0; i + 4 <= got && i < 4096; ++i) {
                if (b[i] != 0x1F || b[i + 1] != 0x43 || b[i + 2] != 0xB6 || b[i + 3] != 0x75)
                    continue;
                RunView there(reader, at + i);
                Element cluster, first;
                if (element_at(there, 0, cluster) == Read::ok &&
                    element_at(there, cluster.data, first) == Read::ok && first.id == kTimestamp &&
                    first.size <= 8 && unsigned_value(there, first) >= last_time_)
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

    bool known_track(std::uint64_t number) const {
        return std::find(tracks_.begin(), tracks_.end(), number) != tracks_.end();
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
                std::uint64_t child_at = entry.data;
                const std::uint64_t entry_end = entry.data + entry.size;
                while (child_at < entry_end) {
                    Element child;
                    if (element_at(view, child_at, child) != Read::ok ||
                        child.size > entry_end - child.data)
                        return false;
                    if (child.id == kTrackNumber)
                        tracks_.push_back(unsigned_value(view, child));
                    child_at = child.data + child.size;
                }
            }
            at = entry.data + entry.size;
        }
        return !tracks_.empty();
    }

    std::uint64_t segment_end_;
    std::uint64_t cluster_end_ = 0; // 0: not inside a Cluster; kUnknown: a live one
    std::uint64_t last_time_ = 0;
    std::uint64_t clusters_ = 0;
    std::vector<std::uint64_t> tracks_;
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
