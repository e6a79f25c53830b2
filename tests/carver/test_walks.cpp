// Structure walks on small hand-made structures: the edges that ffmpeg's clips do not reach.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "carver/scan/engine.h"
#include "carver/scan/size_estimation.h"
#include "crafted_chains.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

using End = WalkResult::End;

constexpr std::size_t kAt = 1001; // where each structure stands

struct WalkCase {
    const char* name;
    const char* ext;
    test::Bytes structure;
    std::size_t after; // filler bytes after it; 0: the source ends with it
    End end;
    std::uint64_t size;
};

test::Bytes box(std::uint32_t size, const char* type, std::uint8_t fill = 0) {
    return cat({be32(size), ascii(type), filled(size - 8, fill)});
}

test::Bytes riff(const char* form, const test::Bytes& body) {
    return cat(
        {ascii("RIFF"), le32(static_cast<std::uint32_t>(body.size() + 4)), ascii(form), body});
}

test::Bytes chunk(const char* id, std::uint32_t size) {
    return cat({ascii(id), le32(size), filled(size, 0x33)});
}

test::Bytes flv_tag(std::uint32_t data, std::uint32_t previous) {
    return cat({{9, std::uint8_t(data >> 16), std::uint8_t(data >> 8), std::uint8_t(data)},
                filled(7, 0),
                filled(data, 0x44),
                be32(previous)});
}

test::Bytes ts_packets(int count) {
    test::Bytes out;
    for (int i = 0; i < count; ++i)
        out = cat({out, {0x47}, filled(187, 0x10)});
    return out;
}

const test::Bytes kFlvHeader = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
const test::Bytes kEbmlHeader = {0x1A, 0x45, 0xDF, 0xA3, 0x80 | 4, 0x42, 0x86, 0x81, 0x01};
const test::Bytes kUnknownSegment = {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const test::Bytes kUnknownCluster = {0x1F, 0x43, 0xB6, 0x75, 0xFF};
const test::Bytes kTracks = {0x16, 0x54, 0xAE, 0x6B, 0x82, 0xAE, 0x80};
const test::Bytes kSimpleBlock = {0xA3, 0x84, 1, 2, 3, 4};
const test::Bytes kPack = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0, 0, 3, 0xF8};
const test::Bytes kPes = {0, 0, 1, 0xE0, 0, 4, 9, 9, 9, 9};

std::vector<WalkCase> cases() {
    return {
        {"mp4 64-bit mdat then moov", ".mp4",
         cat({box(16, "ftyp"), be32(1), ascii("mdat"), be64(116), filled(100, 1), box(40, "moov")}),
         500, End::complete, 172},
        {"mp4 last box of size 0 runs to the end", ".mp4",
         cat({box(16, "ftyp"), box(40, "moov"), be32(0), ascii("mdat"), filled(300, 1)}), 0,
         End::complete, 364},
        {"mp4 box past the source's end gives what is there", ".mp4",
         cat({box(16, "ftyp"), be32(100000), ascii("mdat"), filled(300, 1)}), 0, End::truncated,
         324},
        {"mp4 ends before the next file's ftyp", ".mp4",
         cat({box(16, "ftyp"), box(40, "moov"), box(16, "ftyp")}), 100, End::complete, 56},
        {"mp4 without moov", ".mp4", cat({box(16, "ftyp"), box(64, "mdat")}), 100, End::truncated,
         80},
        {"avi and its AVIX part", ".avi",
         cat({riff("AVI ", cat({chunk("LIST", 40), chunk("JUNK", 12)})),
              riff("AVIX", chunk("LIST", 20))}),
         100, End::complete, 12 + 48 + 20 + 12 + 28},
        {"avi whose chunks overrun the RIFF", ".avi",
         riff("AVI ", cat({ascii("LIST"), le32(5000), filled(40, 0)})), 6000, End::broken, 60},
        {"flv tag size mismatch ends at the last good tag", ".flv",
         cat({kFlvHeader, flv_tag(20, 31), flv_tag(20, 99)}), 100, End::broken, 13 + 35},
        {"flv tags end at a non-tag", ".flv", cat({kFlvHeader, flv_tag(20, 31), flv_tag(5, 16)}),
         100, End::complete, 13 + 35 + 20},
        {"matroska live segment with a cluster of unknown size", ".mkv",
         cat({kEbmlHeader, kUnknownSegment, kTracks, kUnknownCluster, kSimpleBlock, kSimpleBlock}),
         100, End::complete, 9 + 12 + 7 + 5 + 12},
        {"mpeg-ps up to its end code", ".mpg", cat({kPack, kPes, kPack, kPes, {0, 0, 1, 0xB9}}),
         100, End::complete, 52},
        {"two ts packets are no stream", ".ts", ts_packets(2), 100, End::none, 0},
        {"ts cut inside a packet", ".ts", cat({ts_packets(4), {0x47}, filled(50, 1)}), 0,
         End::truncated, 4 * 188 + 51},
    };
}

} // namespace

TEST(StructureWalk, Cases) {
    for (const WalkCase& c : cases()) {
        TempDir dir;
        test::Bytes image = filled(kAt, 0x90);
        image = cat({image, c.structure, filled(c.after, 0x90)});
        write_file(dir.file("w.img"), image);
        SectorAlignedReader reader(dir.file("w.img"));
        WalkReader walker(reader, image.size());
        const WalkResult r = walk_structure(walker, kAt, c.ext);
        EXPECT_EQ(r.end, c.end) << c.name;
        EXPECT_EQ(r.size, c.size) << c.name;
        if (c.end != End::none) {
            EXPECT_EQ(r.start, kAt) << c.name;
        }
        EXPECT_LE(walker.furthest(), image.size()) << c.name;
    }
}

// Only a structure verified takes in the hits inside it: an MP4 inside an FLV tag whose size
// chain breaks is still listed, one inside a whole FLV is not.
TEST(StructureWalk, OnlyCompleteStructuresAbsorbHits) {
    const test::Bytes mp4 =
        cat({box(16, "ftyp"), be32(40), ascii("moov"), be32(32), ascii("mvhd"), filled(24, 0)});
    for (const bool whole : {true, false}) {
        TempDir dir;
        const test::Bytes tag = cat({{9, 0, 0, 56}, filled(7, 0), mp4, be32(whole ? 67 : 60)});
        write_file(dir.file("a.img"), cat({filled(kAt, 0x90), kFlvHeader, flv_tag(8, 19), tag,
                                           flv_tag(8, 19), filled(500, 0x90)}));
        auto queue = std::make_shared<MessageQueue>();
        VideoCarverEngine engine(queue);
        engine.start_scan(dir.file("a.img"), sorted_keys(), [] {
            ScanOptions o;
            o.sizes = SizeMode::exact;
            return o;
        }());
        const auto items = collect_scan(*queue).items();
        ASSERT_EQ(items.size(), whole ? 1u : 2u) << whole;
        EXPECT_EQ(items[0].ext, ".flv");
        EXPECT_EQ(items[0].status, whole ? "Completo" : "Truncado");
        EXPECT_EQ(items[0].size_bytes, whole ? 13u + 23 + 71 + 23 : 13u + 23);
        if (!whole) {
            EXPECT_EQ(items[1].ext, ".mp4");
            EXPECT_EQ(items[1].offset_dec, kAt + 13 + 23 + 11);
            EXPECT_EQ(items[1].status, "Completo");
        }
    }
}

// Where a chunk ends too soon for the packet test (a lone 0x47) or the AVI form ("RIFF" and a
// WAVE form), header sizes list the hit untested; exact sizes test it through the source.
TEST(StructureWalk, TestsCutShortByAChunksEndAreMadeThroughTheSource) {
    TempDir dir;
    test::Bytes image = filled(2097152 + 4096, 0x90);
    put(image, 2097052, test::Bytes{0x47});
    put(image, 2097145, cat({ascii("RIFF"), le32(5000), ascii("WAVE")}));
    write_file(dir.file("c.img"), image);
    for (const SizeMode sizes : {SizeMode::header, SizeMode::exact}) {
        auto queue = std::make_shared<MessageQueue>();
        VideoCarverEngine engine(queue);
        ScanOptions options;
        options.sizes = sizes;
        engine.start_scan(dir.file("c.img"), sorted_keys(), options);
        EXPECT_EQ(collect_scan(*queue).items().size(), sizes == SizeMode::header ? 2u : 0u);
    }
}

// Crafted chains whose every link holds another header that joins the chain, ending broken:
// the links a walk checked take in the headers inside them, so the chain is walked once, not
// once per header (quadratic: half a MiB took seconds). What stays is the outer structure and
// what follows its checked part, when a unit past the outer header verifies (FLV tags do; a
// Matroska Segment of Void elements and an AVI of JUNK chunks hold no video: no item). The bound is
// generous; bench_exact_walks prints the figures.
TEST(StructureWalk, CraftedChainsAreWalkedOnce) {
    for (const auto& kind : crafted::kKinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const auto chain = kind.make(512 * 1024);
        write_file(dir.file("chain.img"), test::Bytes(chain.begin(), chain.end()));
        ScanOptions options;
        options.sizes = SizeMode::exact;
        const auto t0 = std::chrono::steady_clock::now();
        const ScanLog log = scan(dir.file("chain.img"), sorted_keys(), options);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
        EXPECT_LT(seconds, 5.0);
        const auto items = log.items();
        if (std::string(kind.name) != "flv") {
            EXPECT_TRUE(items.empty());
            continue;
        }
        ASSERT_FALSE(items.empty());
        EXPECT_LE(items.size(), 2u);
        EXPECT_EQ(items[0].offset_dec, 0u);
        EXPECT_EQ(items[0].status, "Truncado");
    }
}

// A pause and a stop are seen inside one long walk (512 MiB of Matroska Void elements, several
// seconds of walking): a scan paused there and then stopped ends at once, posting no item cut
// short; a walk paused and resumed goes on to the structure's end.
TEST(StructureWalk, APauseAndAStopAreSeenInsideAWalk) {
    TempDir dir;
    ScanOptions options;
    options.sizes = SizeMode::exact;
    struct Case {
        std::size_t mib;
        bool stop;
    };
    for (const Case c : {Case{512, true}, Case{64, false}}) {
        SCOPED_TRACE(c.mib);
        const std::string path = dir.file(std::to_string(c.mib) + ".img");
        ASSERT_TRUE(crafted::write_void_chain(path, c.mib));
        auto queue = std::make_shared<MessageQueue>();
        VideoCarverEngine engine(queue);
        engine.start_scan(path, {".mkv"}, options);
        ASSERT_TRUE(queue->get(std::chrono::seconds(10))); // the STATUS: the walk begins
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        engine.pause_scan();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto asked = std::chrono::steady_clock::now();
        if (c.stop)
            engine.stop_scan();
        else
            engine.resume_scan();
        const ScanLog log = collect_scan(*queue);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
        if (c.stop) {
            EXPECT_LT(seconds, 2.5); // the rest of the walk takes longer, and this cannot flake
            EXPECT_TRUE(log.items().empty());
            EXPECT_EQ(log.last().finish_record().scanned_bytes, 0u);
        } else {
            // The walk went on to the end; a Segment of Void elements holds no video, so it is
            // no item.
            EXPECT_TRUE(log.items().empty());
            EXPECT_EQ(log.last().finish_record().scanned_bytes, std::filesystem::file_size(path));
        }
    }
}
