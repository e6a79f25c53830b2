#include <gtest/gtest.h>

#include "carver/recovery/recovery_copy.h"
#include "child_process.h"
#include "clips.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

TEST(RecoveryCopy, FileNames) {
    EXPECT_EQ(recovered_file_name(record_at("x", 3, 1048576, 1)),
              "recuperado_video_3_0x0000100000.mp4");
    EXPECT_EQ(recovered_file_name(record_at("x", 12, 1099511627776ULL, 1, ".ts")),
              "recuperado_video_12_0x10000000000.ts");
}

// An original name is made safe for every system the file may be written on.
TEST(RecoveryCopy, NamedItemsKeepTheirNameMadeSafe) {
    struct Case {
        std::string name, expected;
    };
    const Case cases[] = {
        {"Boda de Ana.mp4", "Boda de Ana.mp4"},
        {"../../etc/passwd", "____etc_passwd"},
        {".oculto.mp4", "_oculto.mp4"},
        {"a...b.mp4", "a_b.mp4"},
        {"a\\b:c*d?e\"f<g>h|i.mov", "a_b_c_d_e_f_g_h_i.mov"},
        {"tab\there\x7F.mp4", "tab_here_.mp4"},
        {"CON.mp4", "_CON.mp4"},
        {"lpt1", "_lpt1"},
        {"COM10.mp4", "COM10.mp4"},
        {"trailing. . ", "trailing"},
        {"..", ""},
        {"bad\xC3(\xFFutf8.mp4", "bad_(_utf8.mp4"},
        {"v\xC3\xAD"
         "deo.mp4",
         "v\xC3\xAD"
         "deo.mp4"},
        {"\xED\xA0\x80x", "___x"}, // an encoded surrogate is not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_file_name(c.name), c.expected) << c.name;
    // Shortened to the limit before the extension, never inside a character.
    const std::string longest = safe_file_name(std::string(300, 'x') + ".mp4", 100);
    EXPECT_EQ(longest, std::string(96, 'x') + ".mp4");
    std::string accents;
    for (int i = 0; i < 60; ++i)
        accents += "\xC3\xA1"; // á
    EXPECT_EQ(safe_file_name(accents + ".mov", 21), accents.substr(0, 16) + ".mov");

    CarvedItemRecord r = record_at("x", 7, 0x200000, 10);
    r.name = "Vídeo/boda.mp4";
    EXPECT_EQ(recovered_file_name(r), "recuperado_video_7_0x0000200000_Vídeo_boda.mp4");
    r.name = std::string(400, 'n') + ".mp4";
    EXPECT_EQ(recovered_file_name(r).size(), kMaxFileNameBytes);
    r.name = "..";
    EXPECT_EQ(recovered_file_name(r), "recuperado_video_7_0x0000200000.mp4");
}

TEST(RecoveryCopy, AnItemWithRunsIsCopiedThroughThem) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(3 * 1048576);
    write_file(dir.file("src.img"), source);
    CarvedItemRecord r = record_at(dir.file("src.img"), 1, 100, 5000);
    // The last run is cut by the source's end.
    r.runs = {{100, 1500}, {2 * 1048576 - 7, 1048576}, {50, 3}, {3 * 1048576 - 2, 10}};
    const auto out = dir.path() / "out.bin";
    EXPECT_EQ(copy_item_to_file(r, out), 1500u + 1048576 + 3 + 2);
    test::Bytes expected;
    for (const auto& run : r.runs)
        for (std::uint64_t i = run.offset;
             i < std::min<std::uint64_t>(run.offset + run.length, source.size()); ++i)
            expected.push_back(source[i]);
    EXPECT_EQ(read_file(out.string()), expected);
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

// A complete copy replaces an existing file of its name, and leaves no ".part" behind.
TEST(RecoveryCopy, ACompleteCopyIsRenamedIntoPlace) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(2 * 1048576 + 9);
    write_file(dir.file("src.img"), source);
    write_file(dir.file("out.bin"), filled(10, 1));
    write_file(dir.file("out.bin.part"), filled(10, 2)); // left by an earlier, failed copy
    EXPECT_EQ(copy_item_to_file(record_at(dir.file("src.img"), 1, 0, source.size()),
                                dir.path() / "out.bin"),
              source.size());
    EXPECT_EQ(read_file(dir.file("out.bin")), source);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.bin.part"));
}

#ifndef _WIN32

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

#include <sys/resource.h>

namespace {

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

} // namespace

// A small tmpfs mounted for the test's life: a disk that really fills up. Mounting needs root;
// without it, `mounted()` is false and the case is skipped.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& at, std::size_t bytes) : at_(at) {
        std::filesystem::create_directory(at_);
        mounted_ = run_program({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes),
                                "tmpfs", at_.string()})
                       .status == 0;
    }
    ~SmallTmpfs() {
        if (mounted_)
            run_program({"umount", at_.string()});
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Every way out of a copy that fails throws the system's own error and closes what it opened.
// Before the output exists the failure is thrown as it is, and nothing is created; after, the
// bytes written so far stay in "NAME.part", which the error names, and the final name is never
// given to a file that is not whole.
TEST(RecoveryCopy, FailuresThrowTheSystemErrorAndKeepWhatWasWritten) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(3 * 1048576);
    write_file(dir.file("src.img"), source);
    std::filesystem::create_directory(dir.path() / "is_a_folder");
    write_file(dir.file("victim.txt"), filled(100, 7));
    std::filesystem::create_symlink(dir.path() / "victim.txt", dir.path() / "planted.bin");
    std::filesystem::create_symlink(dir.path() / "victim.txt", dir.path() / "planted2.bin.part");
    write_file(dir.file("deleted.img"), source);
    std::filesystem::remove(dir.file("deleted.img"));

    struct Case {
        const char* name;
        std::string source;
        std::string out;
        int code;
    };
    const Case before[] = {
        {"output is a folder", dir.file("src.img"), "is_a_folder", EISDIR},
        {"a link planted under the output name", dir.file("src.img"), "planted.bin", EEXIST},
        {"a link planted under the partial name", dir.file("src.img"), "planted2.bin", EEXIST},
        {"source gone", dir.file("deleted.img"), "never.bin", ENOENT},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.name);
        const std::size_t descriptors = open_descriptors();
        try {
            copy_item_to_file(record_at(c.source, 1, 0, 10), dir.path() / c.out);
            ADD_FAILURE() << "no failure";
        } catch (const PartialCopyError& e) {
            ADD_FAILURE() << "an output was created: " << e.what();
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.code) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.out == "never.bin" ? c.source : c.out),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(open_descriptors(), descriptors);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "never.bin.part"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "is_a_folder"));
    EXPECT_EQ(read_file(dir.file("victim.txt")), filled(100, 7));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "planted.bin"));

    // After the output exists: a write past a file-size limit, a disk that fills up (a real
    // tmpfs), and a stop asked for after the first block.
    struct After {
        const char* name;
        std::uint64_t offset, size, kept;
        int code;
        std::uint64_t file_size_limit = 0;
        bool full_disk = false;
        bool stop = false;
    };
    const After after[] = {
        {"a write fails part-way", 777, 2 * 1048576, 1048576 + 4096, EFBIG, 1048576 + 4096},
        {"the disk fills up", 0, 3 * 1048576, 0, ENOSPC, 0, true},
        {"a stop after the first block", 5, 3 * 1048576, 1048576, ECANCELED, 0, false, true},
    };
    for (const After& c : after) {
        SCOPED_TRACE(c.name);
        std::filesystem::path out_dir = dir.path();
        std::unique_ptr<SmallTmpfs> tmpfs;
        if (c.full_disk) {
            tmpfs = std::make_unique<SmallTmpfs>(dir.path() / "small", 1048576 + 65536);
            if (!tmpfs->mounted()) {
                std::cerr << "(no tmpfs can be mounted here: the full disk is not tried)\n";
                continue;
            }
            out_dir = dir.path() / "small";
        }
        const auto out = out_dir / "partial.bin";
        const std::size_t descriptors = open_descriptors();
        std::vector<std::uint64_t> reports;
        try {
            std::unique_ptr<FileSizeLimit> lowered;
            if (c.file_size_limit)
                lowered = std::make_unique<FileSizeLimit>(c.file_size_limit);
            copy_item_to_file(
                record_at(dir.file("src.img"), 1, c.offset, c.size), out,
                [&](std::uint64_t n) { reports.push_back(n); }, [&] { return c.stop; });
            ADD_FAILURE() << "no failure";
        } catch (const PartialCopyError& e) {
            EXPECT_EQ(e.code().value(), c.code) << e.what();
            EXPECT_EQ(e.stopped(), c.stop);
            EXPECT_EQ(e.partial_path(), partial_file_path(out));
            EXPECT_EQ(e.partial_path().filename(), "partial.bin.part");
            EXPECT_EQ(e.bytes_written(), reports.empty() ? 0 : reports.back());
        }
        EXPECT_EQ(open_descriptors(), descriptors);
        EXPECT_FALSE(std::filesystem::exists(out));
        const test::Bytes partial = read_file(partial_file_path(out).string());
        if (c.full_disk) {
            EXPECT_GT(partial.size(), 0u);
            EXPECT_LT(partial.size(), c.size);
        } else {
            ASSERT_EQ(partial.size(), c.kept);
        }
        EXPECT_TRUE(
            std::equal(partial.begin(), partial.end(), source.begin() + std::ptrdiff_t(c.offset)));
    }
}

#endif // _WIN32

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "carver/platform/files.h"

// An output is never created through a link, nor into anything but a regular file, however
// the entry got there (the copy's own test of the names comes first; this is the last word).
TEST(OutputFiles, NeverThroughALinkNorIntoAFifo) {
    TempDir dir;
    write_file(dir.file("victim"), filled(10, 7));
    std::filesystem::create_symlink(dir.file("victim"), dir.file("link"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::errc code;
    };
    // A FIFO without a reader fails to open at once (ENXIO) instead of waiting for one.
    for (const Case& c : {Case{dir.file("link"), std::errc::too_many_symbolic_link_levels},
                          Case{dir.file("fifo"), std::errc::no_such_device_or_address}}) {
        SCOPED_TRACE(c.path);
        try {
            platform::OutputFile out(c.path);
            ADD_FAILURE() << "opened";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), c.code) << e.what();
        }
    }
    // With a reader it opens, and is refused for what it is.
    const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    try {
        platform::OutputFile out(dir.file("fifo"));
        ADD_FAILURE() << "opened";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument) << e.what();
        EXPECT_NE(std::string(e.what()).find("existe y no es un archivo regular"),
                  std::string::npos);
    }
    ::close(reader);
    EXPECT_EQ(read_file(dir.file("victim")), filled(10, 7));
    {
        platform::OutputFile out(dir.file("new"));
        out.write("abc", 3);
        out.close();
    }
    EXPECT_EQ(read_file(dir.file("new")), ascii("abc"));
}
#endif
