// Cards made with the real drivers whose videos lie in pieces: a FAT32 card (4 KiB clusters)
// whose videos were written into the holes left by deleted photos and which was then
// quick-formatted, the same formatted with its data area off the 4 KiB multiples, a FAT32
// card where a live file holds a deleted video's bytes between its pieces, and an exFAT card
// (32 KiB clusters) with two recordings written at once. Every video is found at its first
// byte and comes back byte for byte from its runs, which lie on the file system's cluster grid
// and in its free clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>

#include "carver/recovery/recovery_copy.h"
#include "carver/scan/exact_sizes.h"
#include "carver/scan/free_space.h"
#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "carver/volumes/disk_map.h"
#include "child_process.h"
#include "clips.h"
#include "interchange/json_reader.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

const ClaimedRange kNothingClaimed = [](std::uint64_t, std::uint64_t) { return false; };

// Each kind of card, made once for the tests of this file; a kind whose card could not be made
// here (no loop device or FUSE for the exFAT driver) is left out with a note.
class FragmentedCards : public ::testing::Test {
protected:
    struct Card {
        std::string image;
        std::vector<std::filesystem::path> originals;
    };

    static void SetUpTestSuite() {
        if (!ffmpeg_available() || !ffmpeg_has_encoder("libx264"))
            return;
        dir_ = new TempDir;
        for (const char* kind : {"fat32", "fat32-unaligned", "fat32-live-copy", "exfat"}) {
            const std::string image = dir_->file(std::string(kind) + ".img");
            const std::string originals = dir_->file(std::string(kind) + "-videos");
            const ProgramRun made =
                run_program({REELSIFT_MAKE_FRAGMENTED_CARD, kind, image, originals});
            if (made.status != 0 && std::string(kind) == "exfat" &&
                made.err.find("make-fragmented-card:") != std::string::npos) {
                std::cout << "exFAT card not made: " << made.err;
                continue;
            }
            ASSERT_EQ(made.status, 0) << kind << ": " << made.err;
            Card card{image, {}};
            for (const auto& entry : std::filesystem::directory_iterator(originals))
                card.originals.push_back(entry.path());
            std::sort(card.originals.begin(), card.originals.end());
            cards_[kind] = std::move(card);
        }
    }
    static void TearDownTestSuite() {
        cards_.clear();
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_)
            GTEST_SKIP() << "ffmpeg with libx264 is needed to make the videos";
    }
    static const Card* card(const std::string& kind) {
        const auto it = cards_.find(kind);
        return it == cards_.end() ? nullptr : &it->second;
    }

    static inline TempDir* dir_ = nullptr;
    static inline std::map<std::string, Card> cards_;
};

// Where a video begins on the image: its first sector's bytes.
std::uint64_t start_of(const Bytes& image, const Bytes& video) {
    const auto at = std::search(image.begin(), image.end(), video.begin(), video.begin() + 512);
    EXPECT_NE(at, image.end());
    return static_cast<std::uint64_t>(at - image.begin());
}

// The one file system on a card, read by the file-system readers.
struct CardFileSystem {
    volumes::Geometry geometry;
    volumes::ClusterMap allocation;
};
CardFileSystem file_system_of(const std::string& image) {
    volumes::FileByteSource source(image);
    volumes::DiskMap map = volumes::read_disk(source);
    EXPECT_EQ(map.volumes.size(), 1u);
    EXPECT_TRUE(!map.volumes.empty() && map.volumes.front().usable());
    if (map.volumes.empty() || !map.volumes.front().usable())
        return {};
    return {*map.volumes.front().geometry, std::move(*map.volumes.front().allocation)};
}

} // namespace

TEST_F(FragmentedCards, EveryVideoComesBackByteForByte) {
    for (const char* kind : {"fat32", "fat32-unaligned", "exfat"}) {
        SCOPED_TRACE(kind);
        const Card* c = card(kind);
        if (!c)
            continue;
        const Bytes image = read_file(c->image);
        SectorAlignedReader reader(c->image);
        WalkReader walker(reader, image.size());
        ReassemblyBudget budget;
        // On the file system's grid.
        const volumes::Geometry g = file_system_of(c->image).geometry;
        ASSERT_GT(g.cluster_size, 0u);
        ReassemblyLimits limits;
        limits.grid = g.cluster_size;
        limits.grid_origin = g.data_start % g.cluster_size;
        for (const auto& original : c->originals) {
            SCOPED_TRACE(original.filename().string());
            const Bytes video = read_file(original.string());
            const std::uint64_t start = start_of(image, video);
            const WalkResult walk = exact_extent(walker, start, ".mp4");
            const FollowedItem f =
                follow_item(walker, ".mp4", walk, kNothingClaimed, limits, budget);
            Bytes bytes;
            for (const ByteRun& run : f.runs)
                bytes.insert(bytes.end(), image.begin() + std::ptrdiff_t(run.offset),
                             image.begin() + std::ptrdiff_t(run.offset + run.length));
            EXPECT_EQ(bytes, video);
            EXPECT_GT(f.runs.size(), 1u); // the drivers did cut it
            EXPECT_EQ(followed_status(f),
                      "Reensamblado (" + std::to_string(f.runs.size()) + " fragmentos)");
        }
        EXPECT_GE(c->originals.size(), 2u);
    }
}

// From the command line, the whole card and its free space: each video is one item, written
// byte for byte, and nothing else is; its pieces start on the file system's cluster grid and
// lie in free clusters only (not in the live file that holds the same bytes).
TEST_F(FragmentedCards, RecoveryWritesEachVideoFromTheFreeClustersOnTheGrid) {
    for (const char* kind : {"fat32", "fat32-unaligned", "fat32-live-copy", "exfat"}) {
        const Card* c = card(kind);
        if (!c)
            continue;
        const CardFileSystem fs = file_system_of(c->image);
        const volumes::Geometry& g = fs.geometry;
        ASSERT_GT(g.cluster_size, 0u);
        for (const char* space : {"all", "free"}) {
            SCOPED_TRACE(std::string(kind) + " --space " + space);
            TempDir out;
            const ProgramRun scanned = run_program(
                {REELSIFT_CLI, "scan", c->image, "--sizes", "exact", "--space", space, "--json"});
            ASSERT_EQ(scanned.status, 0) << scanned.err;
            std::vector<CarvedItemRecord> items;
            for (const std::string& line : scanned.lines()) {
                const interchange::Json m = interchange::parse_json_line(line);
                if (interchange::string_member(m, "kind") == "CARVED_ITEM")
                    items.push_back(interchange::record_of_json(interchange::member(m, "record")));
            }
            EXPECT_EQ(items.size(), c->originals.size()) << scanned.out;
            for (const CarvedItemRecord& item : items) {
                SCOPED_TRACE(item.offset_dec);
                for (const ByteRun& run : item.byte_runs()) {
                    ASSERT_GE(run.offset, g.data_start);
                    EXPECT_EQ((run.offset - g.data_start) % g.cluster_size, 0u);
                    const std::uint64_t first = (run.offset - g.data_start) / g.cluster_size;
                    const std::uint64_t last =
                        (run.offset + run.length - 1 - g.data_start) / g.cluster_size;
                    ASSERT_LT(last, fs.allocation.clusters());
                    for (std::uint64_t i = first; i <= last; ++i)
                        ASSERT_FALSE(fs.allocation.used(i)) << "cluster " << i + g.first_cluster;
                }
            }

            const ProgramRun recovered =
                run_program({REELSIFT_CLI, "recover", c->image, "--sizes", "exact", "--space",
                             space, "--out", out.path().string()});
            ASSERT_EQ(recovered.status, 0) << recovered.err;
            std::vector<Bytes> written;
            for (const auto& entry : std::filesystem::directory_iterator(out.path()))
                written.push_back(read_file(entry.path().string()));
            EXPECT_EQ(written.size(), c->originals.size());
            for (const auto& original : c->originals) {
                const Bytes video = read_file(original.string());
                EXPECT_NE(std::find(written.begin(), written.end(), video), written.end())
                    << original.filename() << " not written byte for byte";
            }
        }
    }
}

// A video that starts in a file system's data area is followed on that file system's grid:
// its cluster size, from where its data area starts (here 3 KiB past a 4 KiB multiple), on the
// disk and in the stream of free space; elsewhere the grid is not known.
TEST_F(FragmentedCards, VideosAreFollowedOnTheGridOfTheirFileSystem) {
    for (const char* kind : {"fat32-unaligned", "exfat"}) {
        SCOPED_TRACE(kind);
        const Card* c = card(kind);
        if (!c)
            continue;
        // The grid as The Sleuth Kit reads it.
        const ProgramRun fsstat = run_program({"fsstat", c->image});
        ASSERT_EQ(fsstat.status, 0) << fsstat.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(fsstat.out, m, std::regex(R"(Data Area: (\d+) - )")));
        const std::uint64_t data_start = std::stoull(m[1]) * 512;
        ASSERT_TRUE(std::regex_search(fsstat.out, m, std::regex(R"(Cluster Size: (\d+))")));
        const std::uint64_t cluster = std::stoull(m[1]);
        if (std::string(kind) == "fat32-unaligned") {
            EXPECT_EQ(data_start % 4096, 3072u);
        }

        const Bytes image = read_file(c->image);
        SectorAlignedReader reader(c->image);
        ExactSizes exact(reader, image.size());
        exact.set_cluster_areas(disk_cluster_areas(reader, image.size()));
        EXPECT_EQ(exact.limits_at(0).grid, ReassemblyLimits{}.grid); // the boot sector
        FreeSpace free_space(reader, image.size(), {});
        ExactSizes exact_free(reader, free_space.stream()->size());
        exact_free.set_cluster_areas(free_space.cluster_areas());
        for (const auto& original : c->originals) {
            SCOPED_TRACE(original.filename().string());
            const std::uint64_t start = start_of(image, read_file(original.string()));
            const ReassemblyLimits on_disk = exact.limits_at(start);
            EXPECT_EQ(on_disk.grid, cluster);
            EXPECT_EQ(on_disk.grid_origin % cluster, data_start % cluster);
            EXPECT_EQ((start + cluster - on_disk.grid_origin) % cluster, 0u);
            // In the stream, where the allocated clusters are left out.
            std::uint64_t pos = 0;
            for (const ByteRun& run : free_space.stream()->runs()) {
                if (start >= run.offset && start < run.offset + run.length) {
                    pos += start - run.offset;
                    break;
                }
                pos += run.length;
            }
            const ReassemblyLimits in_stream = exact_free.limits_at(pos);
            EXPECT_EQ(in_stream.grid, cluster);
            EXPECT_EQ((pos + cluster - in_stream.grid_origin) % cluster, 0u);
        }
    }
}
