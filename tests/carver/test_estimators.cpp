/*
 * Checks how a video's size is guessed from its first bytes, for MP4-family, WMV, FLV and AVI
 * headers and for extensions that get a fixed default. Most cases go through one helper, which
 * plants a hand-built header at offset 1,000 of a temporary image, asks for the estimate through
 * the file reader, then asks again with part of the image already in memory. Both routes have to
 * agree before the figure is compared with the expected one. The last two tests close the reader
 * first, so that any read throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>

#include "carver/scan/engine.h"
#include "carver/scan/size_estimation.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;
using namespace std::string_literals;

namespace {

struct EstimateCase {
    const char* name;
    test::Bytes header; // placed at offset 1,000 of a file of 0x90 (or shorter when it ends)
    // Not read by estimate(), which only returns a figure; the caller compares. That is why the
    // FLV, AVI and cut-header cases can pass 0 here and state the real value in their EXPECT_EQ.
    std::uint64_t expected;
    bool truncate = false; // the file ends right after the header
};

// Returns the estimate made through the reader alone. The chunk comparisons inside use EXPECT_EQ,
// so a mismatch is reported with the case name and chunk end but doesn't stop the remaining
// checks.
std::uint64_t estimate(const EstimateCase& c, const std::string& ext) {
    TempDir dir;
    test::Bytes image = c.truncate ? filled(1000, 0x90) : filled(64 * 1024, 0x90);
    put(image, 1000, c.header);
    if (!c.truncate && image.size() < 64 * 1024)
        image.resize(64 * 1024, 0x90);
    write_file(dir.file("e.img"), image);
    SectorAlignedReader reader(dir.file("e.img"));
    const std::uint64_t through_reader = estimate_generic_size(reader, 1000, ext);
    // The scan estimates from the chunk in hand: the same figure wherever the chunk ends across
    // the header (the rest then comes from the file), and from a chunk that ends before it.
    const std::size_t header_end = std::min(image.size(), 1000 + c.header.size() + 16);
    for (std::size_t chunk_end = 990; chunk_end <= header_end; ++chunk_end) {
        // The chunk starts at file offset 500, and the same 500 goes to EstimateSource so that
        // offset 1,000 can be located in it. With chunk_end 990 it holds 490 bytes and none of the
        // header.
        const std::span<const std::uint8_t> chunk(image.data() + 500, chunk_end - 500);
        EXPECT_EQ(estimate_generic_size(EstimateSource(reader, chunk, 500), 1000, ext),
                  through_reader)
            << c.name << " " << ext << ", chunk ending at " << chunk_end;
    }
    return through_reader;
}

// Writes only the 8-byte box header. The size counts those 8 bytes, so a caller wanting a whole
// box adds size - 8 bytes of filler, as with the 100,000-byte moov below.
test::Bytes box(std::uint32_t size, const std::string& type) {
    return cat({be32(size), ascii(type)});
}

} // namespace

TEST(Mp4BoxWalk, Cases) {
    const test::Bytes zeros = filled(64, 0);
    // Box sizes add up until the walk stops: 100,000 + 5,000,000 gives 5,100,000, and 32 + 600,000
    // gives 600,032. A bad size in the first box yields the default, while zeros after a valid
    // 24-byte ftyp keep the 24 already counted.
    std::vector<EstimateCase> cases = {
        {"moov then mdat returns at mdat",
         cat({box(100000, "moov"), filled(100000 - 8, 0), box(5000000, "mdat")}), 5100000},
        {"ftyp then moov returns at moov",
         cat({box(32, "ftyp"), filled(24, 0), box(600000, "moov")}), 600032},
        {"ftyp 24 then zeros", cat({box(24, "ftyp"), filled(16, 0), zeros}), 24},
        {"64-bit size too large", cat({be32(1), ascii("mdat"), be64(3000000000ULL)}),
         kDefaultEstimate},
        {"64-bit size exactly 2 GiB", cat({be32(1), ascii("mdat"), be64(2147483648ULL)}),
         2147483648ULL},
        {"size 0 first", cat({be32(0), ascii("moov")}), kDefaultEstimate},
        {"size below 8", cat({be32(7), ascii("moov")}), kDefaultEstimate},
        {"cut before 8 bytes", ascii("\0\0\0"s), kDefaultEstimate, true},
        {"small moov does not end the walk",
         cat({box(16, "moov"), filled(8, 0), box(16, "free"), filled(8, 0)}), 32},
    };
    test::Bytes frees;
    for (int i = 0; i < 25; ++i)
        frees = cat({frees, box(8, "free")});
    // The walk stops after 20 boxes, so 20 * 8 = 160 rather than 25 * 8 = 200.
    cases.push_back({"25 free boxes count 20", frees, 160});
    for (const auto& c : cases)
        for (const char* ext : {".mp4", ".mov", ".3gp"})
            EXPECT_EQ(estimate(c, ext), c.expected) << c.name << " " << ext;
}

TEST(WmvObjectSize, Cases) {
    // The explicit length of 16 matters because the GUID contains zero bytes, at which a plain C
    // string would end.
    const test::Bytes guid =
        ascii(std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16));
    // A stored size is accepted from 1,025 to 2,147,483,647; values just outside give the
    // fallback. Unlike the MP4 walk, exactly 2 GiB is refused here.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {5000, 5000},
        {1024, kAsfFormat.fallback_size},
        {1025, 1025},
        {2147483647ULL, 2147483647ULL},
        {2147483648ULL, kAsfFormat.fallback_size},
        {0, kAsfFormat.fallback_size},
    };
    for (const auto& [stored, expected] : cases)
        EXPECT_EQ(estimate({"wmv", cat({guid, le64(stored)}), expected}, ".wmv"), expected)
            << stored;
    // Only 2 of the 8 size bytes exist before the file ends.
    EXPECT_EQ(estimate({"cut", cat({guid, ascii("\x10\x20")}), 0, true}, ".wmv"),
              kAsfFormat.fallback_size);
}

TEST(FlvAndAvi, Cases) {
    // The estimate is the big-endian field at offset 5 plus 5,242,880, so 9 gives 5,242,889. The
    // next case needs a 64-bit sum, since the total no longer fits in 32 bits.
    EXPECT_EQ(estimate({"flv", cat({ascii("FLV\x01\x05"), be32(9)}), 0}, ".flv"), 5242889u);
    EXPECT_EQ(estimate({"flv big", cat({ascii("FLV\x01\x05"), be32(0xFFFFFFFF)}), 0}, ".flv"),
              0xFFFFFFFFULL + 5242880);
    EXPECT_EQ(estimate({"flv cut", ascii("FLV\x01\x05\x00\x00"s), 0, true}, ".flv"),
              kFlvFormat.fallback_size);
    // RIFF stores a little-endian size that leaves out its own 8-byte header, so 8 is added: 0
    // gives 8 and 5,000 gives 5,008.
    EXPECT_EQ(estimate({"avi 0", cat({ascii("RIFF"), le32(0), ascii("AVI ")}), 0}, ".avi"), 8u);
    EXPECT_EQ(estimate({"avi 5000", cat({ascii("RIFF"), le32(5000), ascii("AVI ")}), 0}, ".avi"),
              5008u);
    EXPECT_EQ(estimate({"avi max", cat({ascii("RIFF"), le32(0xFFFFFFFF)}), 0}, ".avi"),
              0xFFFFFFFFULL + 8);
    EXPECT_EQ(estimate({"avi cut", ascii("RIFF\x01\x02"), 0, true}, ".avi"),
              kAviFormat.fallback_size);
}

TEST(SizeRouter, FixedDefaultsReadNothing) {
    for (const char* ext : {".mkv", ".mpg", ".ts", ".webm", ""}) {
        // A closed reader would throw on any read: the router must not read for these.
        TempDir dir;
        write_file(dir.file("x.img"), filled(16, 0));
        SectorAlignedReader reader(dir.file("x.img"));
        reader.close();
        EXPECT_EQ(estimate_generic_size(reader, 0, ext), kDefaultEstimate) << ext;
    }
}

// Calls each estimator directly. The file has 4,096 bytes at offset 0, so it is the closed reader,
// not a short file, that makes them fall back instead of letting the exception out.
TEST(Estimators, FailuresGiveDefaults) {
    TempDir dir;
    write_file(dir.file("x.img"), filled(4096, 0));
    SectorAlignedReader reader(dir.file("x.img"));
    reader.close(); // every read now throws
    EXPECT_EQ(estimate_avi_size(reader, 0), kAviFormat.fallback_size);
    EXPECT_EQ(estimate_mp4_size(reader, 0), kDefaultEstimate);
    EXPECT_EQ(estimate_wmv_size(reader, 0), kAsfFormat.fallback_size);
    EXPECT_EQ(estimate_flv_size(reader, 0), kFlvFormat.fallback_size);
}
