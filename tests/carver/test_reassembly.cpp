// Following found videos unit by unit on clips of every container that ffmpeg writes: a whole
// clip verifies to its end; pieces laid on a cluster grid (gaps of noise, two recordings
// alternating, the index after the data) come back byte for byte; a clip with one cluster
// overwritten is never whole; random bytes hold no unit that binds to another.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "carver/scan/engine.h"
#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"
#include "clip_suite.h"
#include "clips.h"
#include "fragments.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

using Outcome = FollowedItem::Outcome;

const ClaimedRange kNothingClaimed = [](std::uint64_t, std::uint64_t) { return false; };

class Followed : public ClipSuite<Followed> {
protected:
    static void SetUpTestSuite() {
        if (!encoders_available())
            return;
        folder_ = std::make_unique<TempDir>();
        clips_ = container_clips(folder_->path());
    }

    // Follows the video that starts at `start` of `image` as the scan would: its walk from
    // the hit (a 192-byte packet's sync byte comes 4 bytes into the file), then its units.
    static FollowedItem follow(const Bytes& image, const PlacedVideo& video,
                               const ClaimedRange& claimed = kNothingClaimed,
                               ReassemblyBudget budget = {}, ReassemblyLimits limits = {}) {
        return follow_in_scan(image, video, claimed, budget, limits);
    }
    // The same within one scan, whose budget learns the grid from the videos followed before.
    static FollowedItem follow_in_scan(const Bytes& image, const PlacedVideo& video,
                                       const ClaimedRange& claimed, ReassemblyBudget& budget,
                                       const ReassemblyLimits& limits = {}) {
        TempDir dir;
        write_file(dir.file("card.img"), image);
        SectorAlignedReader reader(dir.file("card.img"));
        WalkReader walker(reader, image.size());
        const std::uint64_t hit = video.start() + (video.name == "m2ts" ? 4 : 0);
        const WalkResult walk = exact_extent(walker, hit, video.ext);
        const FollowedItem f = follow_item(walker, video.ext, walk, claimed, limits, budget);
        EXPECT_LE(walker.furthest(), image.size());
        return f;
    }
};

} // namespace

TEST_F(Followed, WholeClipsVerifyToTheirEnd) {
    for (const Clip& c : clips_) {
        SCOPED_TRACE(c.name);
        PlacedVideo video{c.name, c.ext, c.bytes, {{4099, c.bytes.size()}}, 0};
        const Bytes image = cat({noise(4099, 1), c.bytes, noise(70001, 2)});
        const FollowedItem f = follow(image, video);
        EXPECT_EQ(f.outcome, Outcome::complete);
        EXPECT_EQ(f.runs, (std::vector<ByteRun>{{4099, c.bytes.size()}}));
        EXPECT_EQ(f.size, c.bytes.size());
        EXPECT_GT(f.bound_units, 10u);
    }
}

// Pieces on a file system's grid of 32 KiB: every clip whose units place or chain all its
// bytes comes back byte for byte, in as many runs as it was laid in.
TEST_F(Followed, PiecesComeBackByteForByte) {
    struct Case {
        Layout layout;
        std::vector<const char*> names;
    };
    const Case cases[] = {
        {Layout::gaps, {"mp4", "mov", "3gp", "mkv", "webm", "flv", "m2ts"}},
        {Layout::alternating, {"mp4", "mov", "3gp", "avi", "mkv", "webm", "flv", "ts", "m2ts"}},
        {Layout::index_after, {"mp4", "mov", "3gp", "avi", "mkv", "webm", "flv", "ts", "m2ts"}},
    };
    for (const Case& c : cases) {
        const FragmentedImage laid = lay_out(c.layout, clips_, 32768, 1);
        for (const PlacedVideo& video : laid.videos) {
            if (std::find(c.names.begin(), c.names.end(), video.name) == c.names.end())
                continue;
            SCOPED_TRACE(std::string(layout_name(c.layout)) + " " + video.name);
            ReassemblyLimits file_system;
            file_system.grid = 32768;
            const FollowedItem f = follow(laid.image, video, kNothingClaimed, {}, file_system);
            EXPECT_EQ(f.outcome, video.runs.size() > 1 ? Outcome::reassembled : Outcome::complete);
            EXPECT_EQ(f.runs, video.runs);
            EXPECT_EQ(bytes_of_runs(laid.image, f.runs), video.bytes);
            EXPECT_EQ(followed_status(f),
                      "Reensamblado (" + std::to_string(video.runs.size()) + " fragmentos)");
        }
    }
}

// One cluster of 4 KiB or 32 KiB overwritten in a clip's middle: the clip is never reported
// whole, and what comes back before the lost cluster is the clip's own bytes.
TEST_F(Followed, OverwrittenClusterIsNeverWhole) {
    for (const std::size_t cluster : {std::size_t(4096), std::size_t(32768)}) {
        const FragmentedImage laid = lay_out(Layout::overwritten, clips_, cluster, 1);
        for (const PlacedVideo& video : laid.videos) {
            SCOPED_TRACE(std::to_string(cluster) + " " + video.name);
            const FollowedItem f = follow(laid.image, video);
            EXPECT_NE(f.outcome, Outcome::complete);
            EXPECT_NE(f.outcome, Outcome::none);
            ASSERT_FALSE(f.runs.empty());
            EXPECT_EQ(f.runs.front().offset, video.start());
            const std::uint64_t intact = video.damaged - video.start();
            const Bytes got = bytes_of_runs(laid.image, f.runs);
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(intact, got.size()));
            EXPECT_TRUE(
                std::equal(got.begin(), got.begin() + std::ptrdiff_t(n), video.bytes.begin()));
        }
    }
}

// A continuation that another item holds is not taken, and a search out of budget gives up:
// either way the clip is cut at its first break, and the second is told.
TEST_F(Followed, ClaimedClustersAndTheBudgetStopTheSearch) {
    const FragmentedImage laid = lay_out(Layout::gaps, {clip("mkv")}, 32768, 1);
    const PlacedVideo& video = laid.videos.front();
    ASSERT_GT(video.runs.size(), 1u);
    const ByteRun second = video.runs[1];
    const FollowedItem claimed =
        follow(laid.image, video, [&](std::uint64_t from, std::uint64_t to) {
            return from < second.offset + second.length && to > second.offset;
        });
    EXPECT_EQ(claimed.outcome, Outcome::truncated);
    EXPECT_FALSE(claimed.gave_up);
    ASSERT_EQ(claimed.runs.size(), 1u);
    EXPECT_LE(claimed.size, video.runs[0].length + 32768);

    const FollowedItem starved = follow(laid.image, video, kNothingClaimed, ReassemblyBudget{4});
    EXPECT_EQ(starved.outcome, Outcome::truncated);
    EXPECT_TRUE(starved.gave_up);
    EXPECT_EQ(followed_status(starved), "Truncado");
}

// Headers of every format planted in random bytes, with random bytes after them: each is
// found, and nothing past its header binds to it.
TEST(FollowUnits, PlantedHeadersInRandomBytesBindNothing) {
    const std::vector<Bytes> headers = {
        ascii("ftypisom"),
        ascii("moov"),
        ascii("mdat"),
        cat({ascii("RIFF"), le32(60000), ascii("AVI ")}),
        {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01},
        {'F', 'L', 'V', 1, 5, 0, 0, 0, 9},
        {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8},
        {0, 0, 1, 0xB3},
    };
    Bytes image = noise(8 << 20, 7);
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const std::size_t at = 16 + rng() % (image.size() - 1024);
        if (i % 9 == 8) { // three sync bytes a packet apart
            for (int k = 0; k < 3; ++k)
                image[at + 188 * k] = 0x47;
        } else {
            put(image, at, headers[i % 9 % headers.size()]);
        }
    }
    TempDir dir;
    write_file(dir.file("random.img"), image);
    SectorAlignedReader reader(dir.file("random.img"));
    WalkReader walker(reader, image.size());
    FoundOffsets found;
    std::vector<ChunkHit> hits;
    const std::vector<std::string> keys = video_signatures().sorted_keys(); // hits name them
    search_chunk_exact(image, 0, keys, found, [&](const ChunkHit& hit) { hits.push_back(hit); });
    ASSERT_GT(hits.size(), 1500u);
    ReassemblyBudget budget;
    for (const ChunkHit& hit : hits) {
        const WalkResult walk = exact_extent(walker, hit.file_start, hit.ext);
        const FollowedItem f = follow_item(walker, hit.ext, walk, kNothingClaimed, {}, budget);
        EXPECT_EQ(f.bound_units, 0u) << hit.ext << " at " << hit.file_start;
    }
}

// Whatever the layout and the grid (4 KiB or 32 KiB, inferred from the breaks as a scan of an
// image without a file system infers it), a clip that comes back whole ("Completo" or
// "Reensamblado") is the clip byte for byte, and one that does not ("Truncado") is its own first
// bytes: where the place of a break inside a frame cannot be told, the clip is cut there.
TEST_F(Followed, WhatComesBackWholeIsTheClip) {
    for (const Layout layout :
         {Layout::gaps, Layout::alternating, Layout::index_after, Layout::steps})
        for (const std::size_t cluster : {std::size_t(4096), std::size_t(32768)})
            for (const std::uint32_t seed : {1u, 2u}) {
                const FragmentedImage laid = lay_out(layout, clips_, cluster, seed);
                ReassemblyBudget budget; // one scan of the image: what it learns of the grid
                std::vector<PlacedVideo> videos = laid.videos; // as the scan meets them
                std::sort(videos.begin(), videos.end(),
                          [](const auto& a, const auto& b) { return a.start() < b.start(); });
                for (const PlacedVideo& video : videos) {
                    SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(cluster) +
                                 " " + std::to_string(seed) + " " + video.name);
                    const FollowedItem f =
                        follow_in_scan(laid.image, video, kNothingClaimed, budget);
                    const Bytes got = bytes_of_runs(laid.image, f.runs);
                    if (f.outcome == Outcome::complete || f.outcome == Outcome::reassembled) {
                        EXPECT_EQ(got, video.bytes);
                    } else {
                        EXPECT_LE(got.size(), video.bytes.size());
                        EXPECT_TRUE(got.size() <= video.bytes.size() &&
                                    std::equal(got.begin(), got.end(), video.bytes.begin()));
                    }
                }
            }
}

// A scan with exact sizes of an image without a file system: the grid is not known when the
// first videos break, so they wait until the breaks of the later ones tell it. Then every
// video comes back byte for byte, one item each: on a 32 KiB grid with gaps, and with two
// recordings alternating, two Matroska ones among them (their audio blocks pass for each
// other's; their video frames, whose NAL units must chain, do not); and two recordings
// written at once in appends of 8 clusters, where at 4 KiB frames are larger than a cluster so
// that the cluster grid leaves a break several places: the scan's breaks tell that pieces end
// on multiples of 8 clusters from their file's start, which leaves one.
TEST_F(Followed, AScanPlacesTheFirstVideosOnceTheGridIsKnown) {
    const struct {
        Layout layout;
        std::size_t cluster;
        std::uint32_t seed;
    } cases[] = {{Layout::gaps, 32768, 3},
                 {Layout::alternating, 32768, 3},
                 {Layout::steps, 4096, 5},
                 {Layout::steps, 32768, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(layout_name(c.layout)) + " " + std::to_string(c.cluster));
        const FragmentedImage laid = lay_out(c.layout, clips_, c.cluster, c.seed);
        TempDir dir;
        write_file(dir.file("card.img"), laid.image);
        ScanOptions options;
        options.sizes = SizeMode::exact;
        const ScanLog log = scan(dir.file("card.img"), video_signatures().sorted_keys(), options);
        ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
        const auto items = log.items();
        EXPECT_EQ(items.size(), laid.videos.size());
        for (const PlacedVideo& video : laid.videos) {
            SCOPED_TRACE(video.name);
            const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) {
                return i.offset_dec == video.start();
            });
            if (item == items.end()) {
                ADD_FAILURE() << "not listed";
                continue;
            }
            EXPECT_EQ(item->byte_runs(), video.runs);
            EXPECT_EQ(bytes_of_runs(laid.image, item->byte_runs()), video.bytes);
        }
    }
}

// An MPEG video sequence header in random bytes is a video stream of its own; the same header
// inside a program stream's video packet is part of that other file, and no item.
TEST(ExactMpegVideo, ASequenceHeaderInsideAVideoPacketIsNoItem) {
    const Bytes sequence = {0,    0,    1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF,
                            0xE0, 0x18, 0, 0,    1,    0xB8, 0x00, 0x08, 0x00, 0x40};
    for (const bool in_packet : {false, true}) {
        SCOPED_TRACE(in_packet);
        Bytes image = noise(1 << 20, 5);
        const std::size_t at = 300000;
        if (in_packet)
            put(image, at - 100, Bytes{0, 0, 1, 0xE0, 0x07, 0xEC}); // a 2,028-byte video packet
        put(image, at, sequence);
        TempDir dir;
        write_file(dir.file("seq.img"), image);
        ScanOptions options;
        options.sizes = SizeMode::exact;
        const auto items = scan(dir.file("seq.img"), {".mpg"}, options).items();
        const bool listed = std::any_of(items.begin(), items.end(),
                                        [&](const auto& i) { return i.offset_dec == at; });
        EXPECT_EQ(listed, !in_packet);
    }
}

// On a file system's 4 KiB grid, frames larger than a cluster leave a break several places.
// Where the gaps between the pieces are photos, the piece ends where the photo begins (a
// writer filling the free clusters in order stopped at a file in use), and every video comes
// back byte for byte. Where a cluster of a photo's coded data lies before that photo's start
// (the tail of a third file), the place is not taken: what comes back whole is still the clip.
TEST_F(Followed, APieceEndsWhereAPhotoBegins) {
    ReassemblyLimits limits;
    limits.grid = 4096;
    for (const Layout layout : {Layout::photo_gaps, Layout::photo_tails}) {
        const FragmentedImage laid = lay_out(layout, clips_, 4096, 7);
        ReassemblyBudget budget;
        std::vector<PlacedVideo> videos = laid.videos;
        std::sort(videos.begin(), videos.end(),
                  [](const auto& a, const auto& b) { return a.start() < b.start(); });
        for (const PlacedVideo& video : videos) {
            SCOPED_TRACE(std::string(layout_name(layout)) + " " + video.name);
            const FollowedItem f =
                follow_in_scan(laid.image, video, kNothingClaimed, budget, limits);
            const Bytes got = bytes_of_runs(laid.image, f.runs);
            if (layout == Layout::photo_gaps || f.outcome == Outcome::complete ||
                f.outcome == Outcome::reassembled) {
                EXPECT_EQ(got, video.bytes);
            } else {
                EXPECT_TRUE(got.size() <= video.bytes.size() &&
                            std::equal(got.begin(), got.end(), video.bytes.begin()));
            }
        }
    }
}
// Whatever the layout, the grid and the noise, a scan with exact sizes of an image without a
// file system lists no video whole ("Completo", "Reensamblado") that is not the clip byte for
// byte; on a 32 KiB grid every video of gaps, two recordings alternating, fixed allocation
// steps and photos between the pieces comes back whole (an AVI whose index lies in a last
// piece of its own among them). At 4 KiB, where the first frame of an MP4
// or QuickTime file with its index last spans several clusters, its first piece still has one
// place: it cannot run on into the index's piece, written right after it.
TEST_F(Followed, NoScanListsWrongBytesAsWhole) {
    for (const std::uint32_t seed : {2u, 3u, 4u, 6u})
        for (const Layout layout : {Layout::gaps, Layout::alternating, Layout::index_after,
                                    Layout::steps, Layout::photo_gaps, Layout::photo_tails})
            for (const std::size_t cluster : {std::size_t(4096), std::size_t(32768)}) {
                SCOPED_TRACE(std::string(layout_name(layout)) + " " + std::to_string(cluster) +
                             " " + std::to_string(seed));
                const FragmentedImage laid = lay_out(layout, clips_, cluster, seed);
                TempDir dir;
                write_file(dir.file("card.img"), laid.image);
                ScanOptions options;
                options.sizes = SizeMode::exact;
                const ScanLog log =
                    scan(dir.file("card.img"), video_signatures().sorted_keys(), options);
                ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
                const auto items = log.items();
                for (const PlacedVideo& video : laid.videos) {
                    SCOPED_TRACE(video.name);
                    const auto item = std::find_if(items.begin(), items.end(), [&](const auto& i) {
                        return i.offset_dec == video.start();
                    });
                    const bool whole = item != items.end() && item->status != "Truncado";
                    if (whole) {
                        EXPECT_EQ(bytes_of_runs(laid.image, item->byte_runs()), video.bytes);
                    }
                    if (cluster == 32768 && layout != Layout::index_after &&
                        layout != Layout::photo_tails) {
                        EXPECT_TRUE(whole);
                    }
                    if (seed == 3 && layout == Layout::index_after &&
                        (video.name == "mp4" || video.name == "mov")) {
                        EXPECT_TRUE(whole);
                    }
                }
            }
}
