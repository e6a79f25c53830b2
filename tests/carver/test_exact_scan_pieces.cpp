// Exact sizes over a whole scan, where one video lies in the gap between two pieces of another:
// a camera's short clip written while a long recording paused. The clip between the pieces is
// an item of its own, whole, though the outer video's walk, reading it as one piece, jumps
// over where the clip begins.
#include <gtest/gtest.h>

#include <random>

#include "carver/formats/registry.h"
#include "clips.h"
#include "fragments.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

TEST(ExactScanPieces, AVideoWholeBetweenTwoPiecesOfAnotherIsItsOwnItem) {
    if (!ffmpeg_available() || !ffmpeg_has_encoder("libx264") || !ffmpeg_has_encoder("libvpx"))
        GTEST_SKIP() << "ffmpeg with libx264 and libvpx is needed to make the clips";
    TempDir dir;
    std::map<std::string, Clip> clips;
    for (Clip& c : container_clips(dir.path() / "clips", 2.0))
        clips[c.name] = std::move(c);

    constexpr std::size_t kCluster = 4096;
    // Each outer video's walk, reading it as if it lay in one piece, jumps by a size field
    // (MP4 "mdat", the AVI's "movi" list, a Matroska Cluster) over where the inner clip begins.
    const std::pair<const char*, const char*> cases[] = {
        {"mp4", "mkv"}, {"avi", "mp4"}, {"mkv", "flv"}};
    for (const auto& [outer_name, inner_name] : cases) {
        const Clip& outer = clips.at(outer_name);
        const Clip& inner = clips.at(inner_name);
        SCOPED_TRACE(std::string(outer_name) + " around " + inner_name);
        std::mt19937 rng(7);
        Bytes image;
        const auto noise_to_cluster = [&](std::size_t more) {
            const std::size_t to = (image.size() + kCluster - 1) / kCluster * kCluster;
            while (image.size() < to + more * kCluster)
                image.push_back(static_cast<std::uint8_t>(rng()));
        };
        const auto put = [&](const Bytes& b, std::size_t from, std::size_t to) {
            image.insert(image.end(), b.begin() + std::ptrdiff_t(from),
                         b.begin() + std::ptrdiff_t(to));
        };
        const std::size_t first = 4 * kCluster; // past the AVI's header, into its first chunks
        ASSERT_LT(first, outer.bytes.size());
        noise_to_cluster(2);
        const std::uint64_t outer_at = image.size();
        put(outer.bytes, 0, first);
        const std::uint64_t inner_at = image.size();
        put(inner.bytes, 0, inner.bytes.size());
        noise_to_cluster(0);
        const std::uint64_t rest_at = image.size();
        put(outer.bytes, first, outer.bytes.size());
        noise_to_cluster(2);
        ASSERT_LT(inner_at, outer_at + outer.bytes.size()); // inside the outer's one-piece span
        write_file(dir.file("card.img"), image);

        ScanOptions options;
        options.sizes = SizeMode::exact;
        const std::vector<CarvedItemRecord> items =
            scan(dir.file("card.img"), video_signatures().sorted_keys(), options).items();
        ASSERT_EQ(items.size(), 2u);
        // The outer video: put back together where its one break can be placed, else cut
        // there; never over the clip.
        EXPECT_EQ(items[0].ext, outer.ext);
        EXPECT_EQ(items[0].offset_dec, outer_at);
        if (items[0].status == "Truncado") {
            EXPECT_LE(items[0].size_bytes, first + 512);
        } else {
            EXPECT_EQ(items[0].status, "Reensamblado (2 fragmentos)");
            EXPECT_EQ(items[0].runs, (std::vector<ByteRun>{{outer_at, first},
                                                           {rest_at, outer.bytes.size() - first}}));
        }
        EXPECT_EQ(items[1].ext, inner.ext);
        EXPECT_EQ(items[1].offset_dec, inner_at);
        EXPECT_EQ(items[1].status, "Completo");
        EXPECT_EQ(items[1].size_bytes, inner.bytes.size());
    }
}
