#include <gtest/gtest.h>

#include "clips.h"
#include "recovery_copy.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

TEST(RecoveryCopy, FileNames) {
    EXPECT_EQ(recovered_file_name(record_at("x", 3, 1048576, 1)),
              "recuperado_video_3_0x0000100000.mp4");
    EXPECT_EQ(recovered_file_name(record_at("x", 12, 1099511627776ULL, 1, ".ts")),
              "recuperado_video_12_0x10000000000.ts");
}

TEST(RecoveryCopy, CopiesTheRangeOrUpToTheEnd) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(3 * 1048576 + 777);
    write_file(dir.file("src.img"), source);
    struct Case {
        std::uint64_t offset, size, expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {10, 5, 5},
        {1000, 2 * 1048576 + 3, 2 * 1048576 + 3}, // several blocks, last one short
        {1048576, 15728640, 2 * 1048576 + 777},   // ends early at the source's end
        {source.size(), 100, 0},                  // ends at once
        {source.size() + 5000, 100, 0},
    };
    for (const Case& c : cases) {
        const auto out = dir.path() / "out.bin";
        std::vector<std::uint64_t> reports;
        const auto written = copy_item_to_file(record_at(dir.file("src.img"), 1, c.offset, c.size),
                                               out, [&](std::uint64_t n) { reports.push_back(n); });
        EXPECT_EQ(written, c.expected) << c.offset;
        const test::Bytes got = read_file(out.string());
        ASSERT_EQ(got.size(), c.expected);
        EXPECT_TRUE(std::equal(
            got.begin(), got.end(),
            source.begin() + std::ptrdiff_t(std::min<std::uint64_t>(c.offset, source.size()))));
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_LE(reports[i] - (i ? reports[i - 1] : 0), kRecoveryBlock);
    }
}

TEST(RecoveryCopy, OverwritesAndFailsOnAMissingSource) {
    TempDir dir;
    write_file(dir.file("src.img"), pattern_bytes(100));
    write_file(dir.file("out.bin"), filled(5000, 1));
    EXPECT_EQ(copy_item_to_file(record_at(dir.file("src.img"), 1, 0, 10), dir.path() / "out.bin"),
              10u);
    EXPECT_EQ(read_file(dir.file("out.bin")).size(), 10u);
    EXPECT_THROW(
        copy_item_to_file(record_at(dir.file("gone.img"), 1, 0, 10), dir.path() / "o2.bin"),
        std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o2.bin"));
}

// Recovering into the very file being read would empty it before it is read: refused, and the
// source keeps its bytes.
TEST(RecoveryCopy, RefusesToWriteOverItsOwnSource) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(5000);
    const CarvedItemRecord record = record_at(dir.file("in.mp4"), 1, 0, 5000);
    const auto named_as_output = dir.path() / recovered_file_name(record);
    write_file(named_as_output.string(), source);
    std::vector<std::filesystem::path> outputs = {named_as_output};
#ifndef _WIN32
    std::filesystem::create_symlink(named_as_output, dir.path() / "link.mp4");
    outputs.push_back(dir.path() / "link.mp4");
#endif

    for (const auto& out : outputs) {
        SCOPED_TRACE(out.string());
        try {
            copy_item_to_file(record_at(named_as_output.string(), 1, 0, 5000), out);
            ADD_FAILURE() << "no failure";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
            EXPECT_NE(std::string(e.what()).find("es el archivo de origen"), std::string::npos);
        }
        EXPECT_EQ(read_file(named_as_output.string()), source);
    }
}

// Real clips laid into an image, found by a real scan and written out again: the files are the
// clips, byte for byte, because their headers give their sizes exactly.
TEST(RecoveryCopy, RecoveredClipsEqualTheOriginals) {
    if (!ffmpeg_available())
        GTEST_SKIP() << "ffmpeg is not on PATH";
    TempDir dir;
    const std::string input = testsrc(320, 240, 2) + " -an ";
    const test::Bytes avi = make_clip(dir.path() / "clip.avi", input + "-c:v mpeg4");
    const test::Bytes small_mp4 = make_clip(
        dir.path() / "small.mp4", input + "-c:v libx264 -pix_fmt yuv420p -movflags +faststart");
    const test::Bytes large_mp4 =
        make_clip(dir.path() / "large.mp4",
                  input + "-vf noise=alls=60:allf=t -c:v mpeg4 -q:v 2 -movflags +faststart");
    ASSERT_FALSE(avi.empty());
    ASSERT_LT(small_mp4.size(), 524288u); // the box walk runs past the "mdat" ...
    ASSERT_GT(large_mp4.size(), 524288u); // ... or stops at it

    // The small clip is followed by zeros, where the box walk stops at a size-0 "box"; the large
    // one by filler that does not look like a box, which the walk never reaches.
    const std::size_t avi_at = 3 * 1048576 + 512, small_at = 5 * 1048576 + 1024,
                      large_at = 7 * 1048576;
    test::Bytes image = filled(large_at + large_mp4.size() + 2 * 1048576, 0);
    std::fill(image.begin() + std::ptrdiff_t(large_at), image.end(), 0x90);
    put(image, avi_at, avi);
    put(image, small_at, small_mp4);
    put(image, large_at, large_mp4);
    write_file(dir.file("clips.img"), image);

    const auto items = scan(dir.file("clips.img"), {".avi", ".mp4"}).items();
    struct Expected {
        const char* ext;
        std::uint64_t offset;
        const test::Bytes* clip;
    };
    for (const Expected& e :
         {Expected{".avi", avi_at, &avi}, Expected{".mp4", small_at, &small_mp4},
          Expected{".mp4", large_at, &large_mp4}}) {
        SCOPED_TRACE(std::string(e.ext) + " at " + std::to_string(e.offset));
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const auto& r) { return r.offset_dec == e.offset; });
        ASSERT_NE(found, items.end());
        EXPECT_EQ(found->ext, e.ext);
        EXPECT_EQ(found->size_bytes, e.clip->size());
        const auto out = dir.path() / recovered_file_name(*found);
        EXPECT_EQ(copy_item_to_file(*found, out), e.clip->size());
        EXPECT_EQ(read_file(out.string()), *e.clip);
    }
}

#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

// Every way out of a copy that fails throws the system's own error and closes what it opened;
// what was written before the failure stays.
TEST(RecoveryCopy, FailuresThrowTheSystemErrorAndKeepWhatWasWritten) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(3 * 1048576);
    write_file(dir.file("src.img"), source);
    std::filesystem::create_directory(dir.path() / "is_a_folder");
    std::filesystem::create_symlink("/dev/full", dir.path() / "full.bin");
    write_file(dir.file("deleted.img"), source);
    std::filesystem::remove(dir.file("deleted.img"));

    struct Case {
        const char* name;
        std::string source;
        std::string out;
        std::uint64_t size;
        int code;
    };
    const Case cases[] = {
        {"output is a folder", dir.file("src.img"), "is_a_folder", 10, EISDIR},
        {"disk full, one block", dir.file("src.img"), "full.bin", 1048576, ENOSPC},
        {"disk full, small item flushed at close", dir.file("src.img"), "full.bin", 100, ENOSPC},
        {"source gone", dir.file("deleted.img"), "never.bin", 10, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t descriptors = open_descriptors();
        try {
            copy_item_to_file(record_at(c.source, 1, 0, c.size), dir.path() / c.out);
            ADD_FAILURE() << "no failure";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.out == "never.bin" ? c.source : c.out),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.bin"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "is_a_folder"));

    // A write that fails part-way leaves the blocks written before it, byte for byte.
    const std::uint64_t limit = 1048576 + 4096;
    std::vector<std::uint64_t> reports;
    {
        FileSizeLimit lowered(limit);
        EXPECT_THROW(copy_item_to_file(record_at(dir.file("src.img"), 1, 777, 2 * 1048576),
                                       dir.path() / "partial.bin",
                                       [&](std::uint64_t n) { reports.push_back(n); }),
                     std::system_error);
    }
    EXPECT_EQ(reports, std::vector<std::uint64_t>{1048576});
    const test::Bytes partial = read_file(dir.file("partial.bin"));
    ASSERT_EQ(partial.size(), limit);
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), source.begin() + 777));
}

#endif // _WIN32
