// Cards made with the real drivers whose videos lie in pieces: a FAT32 card (4 KiB clusters)
// whose videos were written into the holes left by deleted photos and which was then
// quick-formatted, and an exFAT card (32 KiB clusters) with two recordings written at once.
// Every video is found at its first byte and comes back byte for byte from its runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "child_process.h"
#include "clips.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

const ClaimedRange kNothingClaimed = [](std::uint64_t, std::uint64_t) { return false; };

} // namespace

TEST(FragmentedCards, EveryVideoComesBackByteForByte) {
    if (!ffmpeg_available() || !ffmpeg_has_encoder("libx264"))
        GTEST_SKIP() << "ffmpeg with libx264 is needed to make the videos";
    for (const char* kind : {"fat32", "exfat"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        const ProgramRun made = run_program(
            {REELSIFT_MAKE_FRAGMENTED_CARD, kind, dir.file("card.img"), dir.file("originals")});
        if (made.status != 0 && std::string(kind) == "exfat" &&
            made.err.find("make-fragmented-card:") != std::string::npos) {
            std::cout << "exFAT card not made: " << made.err; // no loop device or FUSE here
            continue;
        }
        ASSERT_EQ(made.status, 0) << made.err;
        const Bytes image = read_file(dir.file("card.img"));
        SectorAlignedReader reader(dir.file("card.img"));
        WalkReader walker(reader, image.size());
        ReassemblyBudget budget;
        int videos = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "originals")) {
            SCOPED_TRACE(entry.path().filename().string());
            const Bytes video = read_file(entry.path().string());
            const auto at =
                std::search(image.begin(), image.end(), video.begin(), video.begin() + 512);
            ASSERT_NE(at, image.end());
            const std::uint64_t start = static_cast<std::uint64_t>(at - image.begin());
            const WalkResult walk = exact_extent(walker, start, ".mp4");
            const FollowedItem f = follow_item(walker, ".mp4", walk, kNothingClaimed, {}, budget);
            Bytes bytes;
            for (const ByteRun& run : f.runs)
                bytes.insert(bytes.end(), image.begin() + std::ptrdiff_t(run.offset),
                             image.begin() + std::ptrdiff_t(run.offset + run.length));
            EXPECT_EQ(bytes, video);
            EXPECT_GT(f.runs.size(), 1u); // the drivers did cut it
            EXPECT_EQ(followed_status(f),
                      "Reensamblado (" + std::to_string(f.runs.size()) + " fragmentos)");
            ++videos;
        }
        EXPECT_GE(videos, 2);
    }
}
