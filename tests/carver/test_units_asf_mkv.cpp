// ASF data packets and Matroska Cues followed unit by unit on clips ffmpeg writes: a whole
// clip verifies to its end; laid in pieces it comes back byte for byte; a packet or a cue that
// does not agree with the file around it is a break; headers planted in random bytes bind
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "clip_suite.h"
#include "clips.h"
#include "fragments.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

using Outcome = FollowedItem::Outcome;

const ClaimedRange kNothingClaimed = [](std::uint64_t, std::uint64_t) { return false; };

std::uint64_t le_at(const Bytes& b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

// Where an ASF clip's packets lie: the Data Object follows the Header Object; the packet size
// is the File Properties' minimum (equal to its maximum).
struct AsfPackets {
    std::size_t first = 0;
    std::size_t size = 0;
    std::size_t count = 0;
};

AsfPackets asf_packets(const Bytes& clip) {
    const Bytes properties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto fp = std::search(clip.begin(), clip.end(), properties.begin(), properties.end());
    const std::size_t header = static_cast<std::size_t>(le_at(clip, 16, 8));
    AsfPackets p;
    p.first = header + 50;
    p.size = static_cast<std::size_t>(le_at(clip, std::size_t(fp - clip.begin()) + 92, 4));
    p.count = static_cast<std::size_t>(le_at(clip, header + 40, 8));
    return p;
}

// The Matroska element whose header is at `at`: where its data starts, and its size.
std::pair<std::size_t, std::size_t> element_at(const Bytes& clip, std::size_t at) {
    int id_length = 1;
    while (!(clip[at] & (0x80 >> (id_length - 1))))
        ++id_length;
    const std::size_t size_at = at + std::size_t(id_length);
    int length = 1;
    while (length <= 8 && !(clip[size_at] & (0x80 >> (length - 1))))
        ++length;
    if (length > 8)
        return {size_at, clip.size()};
    std::size_t size = clip[size_at] & (0xFF >> length);
    for (int i = 1; i < length; ++i)
        size = (size << 8) | clip[size_at + std::size_t(i)];
    return {size_at + std::size_t(length), size};
}

// Where a Matroska clip's Segment data starts: positions in the Cues count from there.
std::size_t segment_data(const Bytes& clip) {
    const auto [header, size] = element_at(clip, 0);
    return element_at(clip, header + size).first;
}

// A Matroska clip's Cues element (not its mention in the SeekHead): where its data starts and
// ends.
std::pair<std::size_t, std::size_t> cues_element(const Bytes& clip) {
    const Bytes id = {0x1C, 0x53, 0xBB, 0x6B};
    for (auto at = clip.begin();; ++at) {
        at = std::search(at, clip.end(), id.begin(), id.end());
        if (at == clip.end())
            throw std::runtime_error("no Cues");
        const auto [data, size] = element_at(clip, std::size_t(at - clip.begin()));
        if (data < clip.size() && (clip[data] == 0xBB || clip[data] == 0xBF)) // a cue or a CRC
            return {data, data + size};
    }
}

// The last cue point of a clip whose cue points hold one track each: where its CueTime's
// value starts, and its Cluster position (in the Segment).
struct LastCue {
    std::size_t time = 0;
    std::size_t time_length = 0;
    std::size_t position = 0;
    std::size_t position_length = 0;
    std::uint64_t cluster = 0;
};

LastCue last_cue(const Bytes& clip) {
    const auto [data, end] = cues_element(clip);
    LastCue cue;
    // A cue point: BB size B3 size time B7 size F7 81 track F1 size position.
    for (std::size_t i = data; i + 8 < end; ++i)
        if (clip[i] == 0xBB && (clip[i + 1] & 0x80) && clip[i + 2] == 0xB3)
            cue.time = i + 4, cue.time_length = clip[i + 3] & 0x0F;
    for (std::size_t i = cue.time; i + 4 < end; ++i)
        if (clip[i] == 0xF7 && clip[i + 1] == 0x81 && clip[i + 3] == 0xF1) {
            cue.position = i + 5, cue.position_length = clip[i + 4] & 0x0F;
            break;
        }
    for (std::size_t i = 0; i < cue.position_length; ++i)
        cue.cluster = (cue.cluster << 8) | clip[cue.position + i];
    return cue;
}

class Units : public ClipSuite<Units> {
protected:
    static void SetUpTestSuite() {
        if (!encoders_available())
            return;
        folder_ = std::make_unique<TempDir>();
        for (Clip& c : container_clips(folder_->path()))
            if (c.name == "wmv" || c.name == "mkv" || c.name == "webm")
                clips_.push_back(std::move(c));
        // Several Clusters, a cue for every keyframe; the Cues written before the Clusters or
        // after them.
        const std::string input =
            "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i "
            "sine=frequency=440:duration=4 ";
        const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -c:a aac -g 25 ";
        const std::string vp8 = "-c:v libvpx -b:v 600k -g 25 -c:a libvorbis ";
        const struct {
            const char* name;
            std::string arguments;
        } more[] = {
            {"mkv-clusters", h264 + "-cluster_time_limit 1000 -f matroska"},
            {"mkv-cues-first", h264 + "-cluster_time_limit 1000 -cues_to_front 1 -f matroska"},
            {"webm-cues-first", vp8 + "-cues_to_front 1 -f webm"},
        };
        for (const auto& m : more)
            clips_.push_back({m.name, ".mkv",
                              make_clip(folder_->path() / (std::string(m.name) + ".clip"),
                                        input + m.arguments)});
    }
    static std::vector<Clip> matroska_clips() {
        std::vector<Clip> out;
        for (const Clip& c : clips_)
            if (c.ext == ".mkv")
                out.push_back(c);
        return out;
    }

    // Follows the video that starts at `start` of `image` as the scan would: its walk from
    // the hit, then its units.
    static FollowedItem follow(const Bytes& image, std::uint64_t start, const std::string& ext,
                               const ReassemblyLimits& limits = {}) {
        TempDir dir;
        write_file(dir.file("card.img"), image);
        SectorAlignedReader reader(dir.file("card.img"));
        WalkReader walker(reader, image.size());
        ReassemblyBudget budget;
        const WalkResult walk = exact_extent(walker, start, ext);
        const FollowedItem f = follow_item(walker, ext, walk, kNothingClaimed, limits, budget);
        EXPECT_LE(walker.furthest(), image.size());
        return f;
    }
    static FollowedItem follow_whole(const Bytes& clip, const std::string& ext) {
        return follow(cat({noise(4099, 1), clip, noise(70001, 2)}), 4099, ext);
    }
};

} // namespace

TEST_F(Units, WholeClipsVerifyToTheirEnd) {
    for (const Clip& c : clips_) {
        SCOPED_TRACE(c.name);
        const FollowedItem f = follow_whole(c.bytes, c.ext);
        EXPECT_EQ(f.outcome, Outcome::complete);
        EXPECT_EQ(f.runs, (std::vector<ByteRun>{{4099, c.bytes.size()}}));
        EXPECT_EQ(f.size, c.bytes.size());
        EXPECT_GT(f.bound_units, 10u);
    }
    // Every packet but the first binds to the one before, and the index to the data.
    const Clip& wmv = clip("wmv");
    EXPECT_EQ(follow_whole(wmv.bytes, wmv.ext).bound_units, asf_packets(wmv.bytes).count);
}

// Pieces on a file system's grid of 32 KiB come back byte for byte, in as many runs as they
// were laid in.
TEST_F(Units, PiecesComeBackByteForByte) {
    for (const Layout layout : {Layout::gaps, Layout::alternating, Layout::index_after}) {
        const FragmentedImage laid = lay_out(layout, clips_, 32768, 3);
        for (const PlacedVideo& video : laid.videos) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + video.name);
            ReassemblyLimits file_system;
            file_system.grid = 32768;
            const FollowedItem f = follow(laid.image, video.start(), video.ext, file_system);
            EXPECT_EQ(f.outcome, video.runs.size() > 1 ? Outcome::reassembled : Outcome::complete);
            EXPECT_EQ(f.runs, video.runs);
            EXPECT_EQ(bytes_of_runs(laid.image, f.runs), video.bytes);
        }
    }
}

// One packet in the middle of the clip changed: the file is cut before it, past the packets
// before it, whatever field no longer agrees with the packets around it.
TEST_F(Units, AsfPacketThatDoesNotAgreeIsABreak) {
    const Bytes& wmv = clip("wmv").bytes;
    const AsfPackets packets = asf_packets(wmv);
    ASSERT_GT(packets.count, 20u);
    // A packet in the middle with the writer's usual layout: error correction, then no packet
    // length, sequence or padding field, then the send time, the duration and one payload
    // whose media object offset is a 32-bit field.
    std::size_t at = 0;
    for (std::size_t k = packets.count / 2; k < packets.count && !at; ++k) {
        const std::size_t p = packets.first + k * packets.size;
        if (wmv[p] == 0x82 && wmv[p + 3] == 0x00 && wmv[p + 4] == 0x5D)
            at = p;
    }
    ASSERT_NE(at, 0u);
    const std::size_t send_time = at + 5, stream = at + 11, offset = at + 13;
    const struct {
        const char* name;
        std::size_t where;
        Bytes bytes;
    } cases[] = {
        {"foreign bytes", at, noise(24, 5)},
        {"length flags reserved bit", at + 3, {0x80}},
        {"stream not declared", stream, {std::uint8_t((wmv[stream] & 0x80) | 0x05)}},
        {"sent a minute later", send_time, le32(std::uint32_t(le_at(wmv, send_time, 4) + 60000))},
        {"media object offset moved", offset, le32(std::uint32_t(le_at(wmv, offset, 4) + 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes changed = wmv;
        put(changed, c.where, c.bytes);
        const FollowedItem f = follow_whole(changed, ".wmv");
        EXPECT_EQ(f.outcome, Outcome::truncated);
        EXPECT_LE(f.size, at);
        EXPECT_GT(f.size, at - packets.size); // inside the packet before, which holds
    }
}

// After the data, the index and any other top-level object chain up to the file size the
// header declares: one more object counted in that size is part of the file; an index that
// runs past it, or a file size that the objects do not reach, is not whole.
TEST_F(Units, AsfObjectsAfterTheDataChainToTheFileSize) {
    const Bytes& wmv = clip("wmv").bytes;
    const AsfPackets packets = asf_packets(wmv);
    const std::size_t index = packets.first + packets.count * packets.size;
    const Bytes properties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const std::size_t file_size =
        std::size_t(std::search(wmv.begin(), wmv.end(), properties.begin(), properties.end()) -
                    wmv.begin()) +
        40;
    ASSERT_EQ(le_at(wmv, file_size, 8), wmv.size());
    const Bytes other = cat({noise(16, 4), le64(40), noise(16, 5)});
    Bytes longer = cat({wmv, other});
    put(longer, file_size, le64(longer.size()));
    Bytes overlong_index = wmv;
    put(overlong_index, index + 16, le64(le_at(wmv, index + 16, 8) + 6));
    Bytes short_of_size = wmv;
    put(short_of_size, file_size, le64(wmv.size() + 4096));
    const struct {
        const char* name;
        const Bytes& bytes;
        Outcome outcome;
    } cases[] = {
        {"another object", longer, Outcome::complete},
        {"index past the file size", overlong_index, Outcome::truncated},
        {"file size past the objects", short_of_size, Outcome::truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FollowedItem f = follow_whole(c.bytes, ".wmv");
        EXPECT_EQ(f.outcome, c.outcome);
        EXPECT_LE(f.size, c.bytes.size());
        if (c.outcome == Outcome::complete) {
            EXPECT_EQ(f.size, c.bytes.size());
        }
    }
}

// One cluster of the clip overwritten: never whole, and what comes back before it is the
// clip's own.
TEST_F(Units, AsfOverwrittenClusterIsNeverWhole) {
    for (const std::size_t cluster : {std::size_t(4096), std::size_t(32768)}) {
        const FragmentedImage laid = lay_out(Layout::overwritten, {clip("wmv")}, cluster, 1);
        const PlacedVideo& video = laid.videos.front();
        SCOPED_TRACE(cluster);
        const FollowedItem f = follow(laid.image, video.start(), video.ext);
        EXPECT_NE(f.outcome, Outcome::complete);
        ASSERT_FALSE(f.runs.empty());
        const Bytes got = bytes_of_runs(laid.image, f.runs);
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(video.damaged - video.start(), got.size()));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), video.bytes.begin()));
    }
}

// The clip's header and Data Object header, alone or with its first packet, planted in random
// bytes: the chain starts, and nothing binds to it.
TEST_F(Units, AsfHeaderInRandomBytesBindsNothing) {
    const Bytes& wmv = clip("wmv").bytes;
    const AsfPackets packets = asf_packets(wmv);
    const Bytes header(wmv.begin(), wmv.begin() + std::ptrdiff_t(packets.first));
    const Bytes with_packet(wmv.begin(),
                            wmv.begin() + std::ptrdiff_t(packets.first + packets.size));
    for (const Bytes* planted : {&header, &with_packet}) {
        Bytes image = noise(1 << 20, 9);
        put(image, 8192, *planted);
        const FollowedItem f = follow(image, 8192, ".wmv");
        EXPECT_NE(f.outcome, Outcome::none);
        EXPECT_EQ(f.bound_units, 0u);
    }
}

// A cue whose Cluster position is one byte early: the Cues no longer agree with the Clusters,
// met before them or still to come, and the file is cut where that shows.
TEST_F(Units, CueThatNamesNoClusterIsABreak) {
    for (const Clip& c : matroska_clips()) {
        SCOPED_TRACE(c.name);
        const LastCue cue = last_cue(c.bytes);
        ASSERT_NE(cue.position, 0u);
        Bytes changed = c.bytes;
        for (std::size_t i = cue.position + cue.position_length - 1; changed[i]-- == 0; --i) {
        } // one less: the last byte of the element before the Cluster
        const FollowedItem f = follow_whole(changed, c.ext);
        EXPECT_EQ(f.outcome, Outcome::truncated);
        EXPECT_LT(f.size, c.bytes.size());
    }
}

// Cues written before the Clusters, the last one's time made 0: a Cluster they do not list
// that comes before it, with a later timestamp, is out of place, and the file is cut there.
TEST_F(Units, ClusterPastTheTimeOfTheNextCueIsABreak) {
    const Bytes& clip = this->clip("mkv-cues-first").bytes;
    const LastCue cue = last_cue(clip);
    ASSERT_NE(cue.time, 0u);
    const std::uint64_t cued = segment_data(clip) + cue.cluster;
    Bytes changed = clip;
    std::fill_n(changed.begin() + std::ptrdiff_t(cue.time), cue.time_length, 0);
    const FollowedItem whole = follow_whole(clip, ".mkv");
    const FollowedItem f = follow_whole(changed, ".mkv");
    EXPECT_EQ(whole.outcome, Outcome::complete);
    EXPECT_EQ(f.outcome, Outcome::truncated);
    EXPECT_LT(f.size, cued);           // an earlier Cluster, not listed, broke it
    EXPECT_GT(f.size, cued - 100000u); // the Clusters before it hold
}
