// Evidence images (EWF made by ewfacquire, split raw made by split) read as the medium they
// hold; DFXML reports read back by Python's XML parser; file digests against sha256sum/md5sum;
// region scans merged against a whole scan; recovery from a report; verification.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "carver/io/sector_reader.h"
#include "carver/recovery/recovery_copy.h"
#include "child_process.h"
#include "clips.h"
#include "interchange/json_reader.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;
namespace fs = std::filesystem;

namespace {

// Builds one 12 MiB medium with clips at known offsets, stores it as a raw file, two EWF images
// and a split raw set, and expects the program to give the same answers for each. Tests reach
// these files through evidence(), which builds them on first use and shares them, so a test that
// damages something works on its own copy. REQUIRE_TOOLS comes first in a test, because building
// the shared files already runs the outside tools. Program output is turned into JSON or item
// records by small helpers and compared with a plain scan, with the medium's bytes, or with what
// Python and the digest tools compute.
constexpr std::uint64_t kGrid = 2031616;     // where full chunks start
// Six grid steps fit, 6 * 2031616 = 12189696, which leaves a last short stretch of 393216 bytes.
// The region tests rely on this: a start of 6 steps is still inside the medium and one of 9 steps
// is past its end.
constexpr std::size_t kImageSize = 12582912; // 12 MiB, whole sectors, as EWF keeps media

// The tools are tried once per process and the answer is kept, since each check starts programs.
bool have_tools() {
    static const bool ok = run_program({"ewfacquire", "-V"}).status == 0 &&
                           run_program({"python3", "--version"}).status == 0 && ffmpeg_available();
    return ok;
}

// The arguments stay a list from here to run_program, so names with spaces, quotes or odd bytes
// need no shell quoting.
ProgramRun run_cli(const std::vector<std::string>& args, const fs::path& cwd = {}) {
    std::vector<std::string> argv{REELSIFT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {cwd, {}});
}

// EWF segments of `raw`, written as `base`.E01, .E02, ... (segments of `segment` bytes).
std::string acquire(const std::string& raw, const std::string& base, const std::string& segment) {
    // ewfacquire stores an MD5 by itself and -d adds the SHA-1, and the verify tests need both.
    // With -u it asks no questions, which would otherwise hang the run.
    const ProgramRun r =
        run_program({"ewfacquire", "-u", "-q", "-t", base, "-S", segment, "-d", "sha1", raw});
    // A fatal ASSERT needs a function that returns void, so helpers with a result use EXPECT and
    // carry on after a failure.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The first segment stands for the whole image, however many segments were written.
    return base + ".E01";
}

// One image of real clips, shared by the tests of this program: four ffmpeg clips, one of
// them across a chunk boundary, and transport packets in a chunk overlap.
struct Evidence {
    TempDir dir;
    // These are the paths handed to the program: the plain medium, the EWF image in one segment,
    // the EWF image in many, and the first part of the split raw set. All four hold the same
    // bytes.
    std::string raw, single, split, parts;
    Bytes bytes;

    // The order matters: the medium must be complete in memory and written to raw before
    // ewfacquire and split read that file.
    Evidence() {
        bytes = filled(kImageSize, 0x00);
        const Bytes mp4 = make_clip(dir.path() / "a.mp4", testsrc(64, 48, 0.5) + " -c:v mpeg4");
        const Bytes avi = make_clip(dir.path() / "a.avi", testsrc(64, 48, 0.5) + " -c:v mpeg4");
        const Bytes flv = make_clip(dir.path() / "a.flv", testsrc(64, 48, 0.5) + " -c:v flv");
        const Bytes mkv = make_clip(dir.path() / "a.mkv", testsrc(64, 48, 0.5) + " -c:v mpeg4");
        put(bytes, 100000, mp4);
        put(bytes, kGrid - 3000, avi); // crosses the first chunk boundary
        put(bytes, 4190000, flv);      // crosses an EWF segment boundary
        put(bytes, 9000000, mkv);
        for (int k = 0; k < 4; ++k) // transport packets in the overlap of chunks 3, 4
            bytes[4 * kGrid + 1000 + 188 * k] = 0x47;
        raw = dir.file("media.raw");
        write_file(raw, bytes);
        // 64 MiB is more than the whole medium, so this image stays in one segment, while the 1
        // MiB limit on the next one forces many.
        single = acquire(raw, dir.file("single"), "64MiB");
        split = acquire(raw, dir.file("split"), "1MiB");
        parts = dir.file("media.raw.001");
        // Parts of 3000000 bytes give four full ones and a fifth of 582912. The size is not a
        // multiple of 512, so part boundaries fall inside sectors.
        const ProgramRun s = run_program({"split", "-b", "3000000", "-d", "-a", "3",
                                          "--numeric-suffixes=1", raw, dir.file("media.raw.")});
        EXPECT_EQ(s.status, 0) << s.err;
    }
    // Gives the full paths of the segments in order. A directory listing comes in no fixed order,
    // and callers take back() as the last segment, hence the sort.
    std::vector<std::string> segments(const std::string& base) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind(base + ".E", 0) == 0)
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Call this only after have_tools() has said yes, since the first call makes the clips and images.
// The exit handler can name e without capturing it because e is static, and the second static
// makes sure the handler is registered just once.
Evidence& evidence() {
    static Evidence* e = new Evidence(); // kept for the whole run; its folder goes at exit
    static const bool removed_at_exit = [] {
        std::atexit([] { delete e; });
        return true;
    }();
    (void)removed_at_exit;
    return *e;
}

// Works on a copy, so the caller's records keep their source. The same medium read through
// different files gives records that differ in this path, which would make a direct comparison
// fail.
std::vector<CarvedItemRecord> without_source(std::vector<CarvedItemRecord> items) {
    for (auto& r : items)
        r.source.clear();
    return items;
}

// Gives the scan's error text for a failure message, or an empty string when the last message is
// not an ERROR.
std::string text_of(const ScanLog& log) {
    return log.last().kind == MessageKind::ERROR ? log.last().text() : "";
}

// The digest tools print the digest, then spaces, then the path, so the text before the first
// space is the digest.
std::string sum_of(const char* tool, const std::string& path) {
    const ProgramRun r = run_program({tool, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, r.out.find(' '));
}

// The script reads the XML and prints one JSON object. Values taken from the report arrive as
// strings, numbers too, which is why the tests compare them with std::to_string.
interchange::Json report_summary(const std::string& path) {
    const ProgramRun r = run_program({"python3", DFXML_SUMMARY, path});
    EXPECT_EQ(r.status, 0) << r.err;
    return interchange::parse_json_line(r.out);
}

// Keeps the order of the output, as callers take front() for the opening STATUS line and back()
// for the closing FINISHED one.
std::vector<interchange::Json> json_lines(const ProgramRun& run) {
    std::vector<interchange::Json> out;
    for (const std::string& line : run.lines())
        out.push_back(interchange::parse_json_line(line));
    return out;
}

// Lines of other kinds are left out, among them progress lines, whose presence depends on how fast
// the run is.
std::vector<CarvedItemRecord> items_of(const std::vector<interchange::Json>& lines) {
    std::vector<CarvedItemRecord> out;
    for (const auto& m : lines)
        if (m.at("kind").get<std::string>() == "CARVED_ITEM")
            out.push_back(interchange::record_of_json(m.at("record")));
    return out;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would end the helper and let the test run on.
#define REQUIRE_TOOLS()                                                                            \
    if (!have_tools())                                                                             \
    GTEST_SKIP() << "needs ewfacquire, python3 and ffmpeg"

} // namespace

TEST(EvidenceImages, ReadAsTheMediumTheyHold) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    // The damage tests name segments up to split.E05 and also remove the last one, so the image
    // must really be cut into more than five.
    ASSERT_GT(e.segments("split").size(), 5u);
    const ScanLog whole = scan(e.raw, sorted_keys());
    ASSERT_EQ(whole.last().kind, MessageKind::FINISHED);
    // Four clips and the run of transport packets make five items at the least.
    ASSERT_GE(whole.items().size(), 5u);
    // An EWF image under another name is told by its signature.
    const std::string renamed = e.dir.file("evidence.bin");
    // The copy goes into the shared folder, and copy_file throws when the target exists, as it
    // would if the test were repeated in one process.
    if (!fs::exists(renamed))
        fs::copy_file(e.single, renamed);
    for (const std::string& source : {e.single, e.split, e.parts, renamed}) {
        SCOPED_TRACE(source);
        SectorAlignedReader reader(source);
        // Whence 2 counts from the end, so the result is the length of the medium as the reader
        // sees it, not the size of the first file on disk.
        EXPECT_EQ(reader.seek(0, 2), kImageSize);
        // Reads anywhere, also across segment and part boundaries, give the medium's bytes.
        for (std::uint64_t at : {0ULL, 1048000ULL, 2999990ULL, 4190000ULL, kImageSize - 10ULL}) {
            // At 1048000 the read runs over the 1 MiB mark at 1048576, and at 2999990 only ten
            // bytes remain in the first split part before the second begins.
            reader.seek(static_cast<std::int64_t>(at));
            const Bytes got = reader.read(100000);
            // Near the end a read is cut short: at kImageSize - 10 just 10 of the 100000 bytes
            // asked for come back.
            const std::size_t n = std::min<std::size_t>(100000, kImageSize - at);
            ASSERT_EQ(got.size(), n);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), e.bytes.begin() + std::ptrdiff_t(at)));
        }
        // The last read of the loop ended at the end of the medium, so a further one gives nothing
        // instead of failing.
        EXPECT_TRUE(reader.read(10).empty());

        const ScanLog log = scan(source, sorted_keys());
        ASSERT_EQ(log.last().kind, MessageKind::FINISHED) << text_of(log);
        // The size shown must be the medium's: 12582912 bytes round to 0.01 GB, whereas a first
        // segment of about 1 MiB or a part of 3000000 bytes would show 0.00.
        EXPECT_EQ(log.messages.front().text(),
                  "Iniciando escaneo en: " + source + " (0.01 GB total)...");
        EXPECT_EQ(without_source(log.items()), without_source(whole.items()));
        EXPECT_EQ(log.last().finish_record().scanned_bytes, kImageSize);
    }
    // The previewer reads the clip inside the EWF image through the same reader.
    const ProgramRun thumb =
        run_cli({"thumbnail", e.split, "100000", ".mp4", (e.dir.path() / "thumb.png").string()});
    // A build without a previewer says so on standard error, and then the exit status is not
    // checked. The offset 100000 is where the constructor put the MP4.
    if (thumb.err.find("no thumbnail previewer") == std::string::npos) {
        EXPECT_EQ(thumb.status, 0) << thumb.out << thumb.err;
    }
}

TEST(EvidenceImages, MissingOrDamagedSegmentIsAnErrorNamingIt) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    const auto segments = e.segments("split");
    const std::string last = fs::path(segments.back()).filename().string();
    struct Case {
        const char* what;
        std::string first;                         // the file the scan is given
        std::function<void(const fs::path&)> harm; // done to a copy of the image's folder
        std::string expected;                      // within the ERROR text
    };
    // Inverting changes every byte in the range whatever it held, which a fixed pattern could not
    // promise. Opening with both in and out keeps the rest of the file, and the seekp is needed
    // between reading and writing. The range must lie inside the file: a short read puts the
    // stream in a failed state and the write then does nothing.
    auto flip = [](const fs::path& p, std::uint64_t at, std::size_t n) {
        std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        std::string b(n, '\0');
        f.read(b.data(), static_cast<std::streamsize>(n));
        for (char& c : b)
            c = static_cast<char>(~c);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(b.data(), static_cast<std::streamsize>(n));
    };
    // Each case harms a copy and names the file the error must point at. For the descriptor case,
    // the first section descriptor of a segment follows a 13-byte file header and takes 76 bytes,
    // 13 to 88, so inverting 40 bytes from offset 20 stays within it.
    const std::vector<Case> cases = {
        {"middle segment missing", "split.E01",
         [](const fs::path& d) { fs::remove(d / "split.E02"); },
         "Falta el segmento split.E02 de la imagen EWF split.E01"},
        {"last segment missing", "split.E01", [&](const fs::path& d) { fs::remove(d / last); },
         "Falta el segmento " + last},
        {"segment truncated", "split.E01",
         [](const fs::path& d) { fs::resize_file(d / "split.E03", 300000); },
         "Segmento dañado de la imagen EWF: split.E03"},
        {"section descriptor overwritten", "split.E01",
         [&](const fs::path& d) { flip(d / "split.E02", 20, 40); },
         "Segmento dañado de la imagen EWF: split.E02"},
        {"media data altered", "split.E01",
         [&](const fs::path& d) { flip(d / "split.E04", 500000, 64); },
         "Segmento dañado de la imagen EWF: split.E04"},
        {"split part missing", "media.raw.001",
         [](const fs::path& d) { fs::remove(d / "media.raw.002"); },
         "Falta la parte media.raw.002"},
        {"split part short", "media.raw.001",
         [](const fs::path& d) { fs::resize_file(d / "media.raw.002", 2000000); },
         "Parte dañada de la imagen dividida: media.raw.002"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir copy;
        // The first five letters pick the set to copy: "split" takes the EWF segments, "media"
        // takes the raw file and its numbered parts.
        for (const auto& entry : fs::directory_iterator(e.dir.path()))
            if (entry.path().filename().string().rfind(c.first.substr(0, 5), 0) == 0)
                fs::copy_file(entry.path(), copy.path() / entry.path().filename());
        c.harm(copy.path());
        const ScanLog log = scan(copy.file(c.first), sorted_keys());
        ASSERT_EQ(log.last().kind, MessageKind::ERROR);
        EXPECT_NE(log.last().text().find(c.expected), std::string::npos) << log.last().text();
        // A scan that failed must not also send FINISHED at some earlier point, or a reader could
        // take its partial list for a complete one.
        for (const WorkerMessage& m : log.messages)
            EXPECT_NE(m.kind, MessageKind::FINISHED);
    }
}

TEST(Reports, ScanReportAsAnotherProgramReadsIt) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    // One run writes both the JSON lines and the XML, so the two can be compared item by item and
    // in order.
    const ProgramRun run = run_cli({"scan", e.split, "--json", "--report", out.file("scan.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto items = items_of(json_lines(run));
    const interchange::Json report = report_summary(out.file("scan.xml"));
    EXPECT_EQ(report.at("program").get<std::string>(), "reelsift-cli");
    EXPECT_FALSE(report.at("version").get<std::string>().empty());
    EXPECT_EQ(report.at("image_filename").get<std::string>(), e.split);
    EXPECT_EQ(report.at("image_size").get<std::string>(), std::to_string(kImageSize));
    // The stored MD5 covers the medium and not the EWF files around it, so it equals the digest of
    // the raw file.
    EXPECT_EQ(report.at("source_md5").get<std::string>(),
              sum_of("md5sum", e.raw)); // stored by the image
    EXPECT_EQ(report.at("state").get<std::string>(), "finished");
    EXPECT_EQ(report.at("scanned_bytes").get<std::string>(), std::to_string(kImageSize));
    const auto& files = report.at("files");
    ASSERT_EQ(files.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(files[i].at("filename").get<std::string>(), recovered_file_name(items[i]));
        EXPECT_EQ(files[i].at("filesize").get<std::string>(), std::to_string(items[i].size_bytes));
        EXPECT_EQ(files[i].at("img_offset").get<std::string>(),
                  std::to_string(items[i].offset_dec));
        EXPECT_EQ(files[i].at("len").get<std::string>(), std::to_string(items[i].size_bytes));
        EXPECT_EQ(files[i].at("id").get<std::string>(), std::to_string(items[i].id));
        EXPECT_EQ(files[i].at("ext").get<std::string>(), items[i].ext);
    }
}

TEST(Reports, ScanThatEndsInErrorLeavesAWellFormedReport) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir copy;
    for (const std::string& s : e.segments("split"))
        fs::copy_file(s, copy.path() / fs::path(s).filename());
    // Damaged media data in the fifth segment: the scan stops there with an ERROR.
    {
        // The stream lives in its own block so that it is closed, and its bytes are on disk,
        // before the program opens the segment.
        std::fstream f(copy.path() / "split.E05", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(500000);
        f.write("garbage!garbage!", 16);
    }
    const ProgramRun run =
        run_cli({"scan", copy.file("split.E01"), "--json", "--report", copy.file("r.xml")});
    EXPECT_EQ(run.status, 1);
    const auto items = items_of(json_lines(run));
    const interchange::Json report = report_summary(copy.file("r.xml"));
    EXPECT_EQ(report.at("state").get<std::string>(), "error");
    EXPECT_NE(report.at("text").get<std::string>().find("split.E05"), std::string::npos);
    // Items found before the damage are kept, and the report must hold as many as the JSON lines
    // did.
    EXPECT_EQ(report.at("files").size(), items.size());
    EXPECT_EQ(report.at("items").get<std::string>(), std::to_string(items.size()));
}

// Names that XML must escape, and bytes that are not UTF-8, still give a report that parses.
TEST(Reports, SourceNamesAreEscaped) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    // The dot after \xff matters: a hex escape takes in every hex digit that follows, so a letter
    // from a to f there would change the byte.
    const std::string name = "a&b<c>'\"ñ\xff.img";
    fs::copy_file(e.raw, out.path() / name);
    const ProgramRun run =
        run_cli({"scan", out.file(name), "--report", out.file("r.xml")}, out.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const interchange::Json report = report_summary(out.file("r.xml"));
    EXPECT_EQ(report.at("image_filename").get<std::string>(),
              out.file("a&b<c>'\"ñ\xEF\xBF\xBD.img")); // the stray byte as U+FFFD
    EXPECT_GE(report.at("files").size(), 5u);
}

// A scan stopped by SIGINT: the report is whole and says it was interrupted, and where.
TEST(Reports, InterruptedScanLeavesAWellFormedReport) {
    REQUIRE_TOOLS();
    TempDir out;
    // /dev/zero never ends: only the signal ends this scan. It is sent once the report shows
    // the scan under way, so the program is surely past its start-up. A job that sh starts in
    // the background ignores SIGINT, and the program keeps an ignored SIGINT ignored: env
    // gives the scan the default action back, as an interactive shell would.
    const std::string script =
        "env --default-signal=INT \"$0\" scan /dev/zero --json --report \"$1\" & pid=$!; "
        "until grep -q 'scanned_bytes=\"[1-9]' \"$1\" 2>/dev/null; do sleep 0.05; done; "
        "kill -INT $pid; wait $pid";
    // With sh -c, the first argument after the script becomes $0, here the program, and the next
    // $1, the report path. env replaces itself with the program, so $pid is the scan itself, and
    // the final wait passes on its status: 128 + 2 for SIGINT gives 130.
    const ProgramRun run = run_program({"sh", "-c", script, REELSIFT_CLI, out.file("r.xml")});
    EXPECT_EQ(run.status, 130) << run.err;
    const auto lines = json_lines(run);
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines.back().at("kind").get<std::string>(), "FINISHED");
    const interchange::Json report = report_summary(out.file("r.xml"));
    EXPECT_EQ(report.at("state").get<std::string>(), "interrupted");
    // The stopping point differs from run to run, so the report is held against the FINISHED line
    // of the same run.
    EXPECT_EQ(report.at("scanned_bytes").get<std::string>(),
              std::to_string(lines.back().at("scanned_bytes").get<std::uint64_t>()));
}

TEST(Reports, RecoverPrintsAndReportsEachFilesDigests) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    const ProgramRun run = run_cli(
        {"recover", e.split, "--out", out.path().string(), "--report", out.file("recover.xml")});
    ASSERT_EQ(run.status, 0) << run.err;
    const interchange::Json report = report_summary(out.file("recover.xml"));
    const auto& files = report.at("files");
    ASSERT_GE(files.size(), 5u);
    EXPECT_EQ(report.at("state").get<std::string>(), "finished");
    for (const auto& f : files) {
        const std::string path = out.file(f.at("filename").get<std::string>());
        SCOPED_TRACE(path);
        const std::string sha256 = sum_of("sha256sum", path);
        const std::string md5 = sum_of("md5sum", path);
        EXPECT_EQ(f.at("sha256").get<std::string>(), sha256);
        EXPECT_EQ(f.at("md5").get<std::string>(), md5);
        EXPECT_EQ(f.at("filesize").get<std::string>(), std::to_string(fs::file_size(path)));
        // The two spaces after the path mark its end, so a longer name that merely starts the same
        // does not match.
        EXPECT_NE(run.out.find(path + "  "), std::string::npos);
        EXPECT_NE(run.out.find("  SHA-256 " + sha256 + "  MD5 " + md5 + "\n"), std::string::npos);
    }
}

TEST(Regions, MergedRegionScansAreTheWholeScan) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    const ProgramRun whole = run_cli({"scan", e.raw, "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto whole_lines = json_lines(whole);
    const auto whole_items = items_of(whole_lines);
    // Region starts, in chunk-grid steps; the last region runs to the end (and one past it).
    const std::vector<std::vector<std::uint64_t>> splits = {
        {0, 1}, {0, 2, 4}, {0, 1, 2, 3, 4, 5, 6}, {0, 3, 9}};
    for (const auto& starts : splits) {
        std::vector<std::string> args{"merge"};
        // The test comes before the decrement, so the unsigned index visits the last region first
        // and stops after 0. Merge therefore gets its files in reverse order.
        for (std::size_t i = starts.size(); i-- > 0;) { // given out of order
            std::vector<std::string> scan_args{"scan", e.raw, "--json", "--offset",
                                               std::to_string(starts[i] * kGrid)};
            // The last region gets no length and runs to the end. In {0, 3, 9} the middle region
            // asks for 6 steps from 6094848, which ends at 18284544, past the medium, and the last
            // one starts there; both must still succeed.
            if (i + 1 < starts.size())
                scan_args.insert(scan_args.end(),
                                 {"--length", std::to_string((starts[i + 1] - starts[i]) * kGrid)});
            const ProgramRun region = run_cli(scan_args);
            ASSERT_EQ(region.status, 0) << region.err;
            const std::string file = out.file("region" + std::to_string(i) + ".jsonl");
            // The unnamed stream is closed at the end of this statement, so the file is complete
            // before merge reads it.
            std::ofstream(file) << region.out;
            args.push_back(file);
        }
        const ProgramRun merged = run_cli(args);
        ASSERT_EQ(merged.status, 0) << merged.err;
        const auto lines = json_lines(merged);
        EXPECT_EQ(lines.front().at("text").get<std::string>(),
                  whole_lines.front().at("text").get<std::string>());
        // Chunks overlap, so an item near a region start can be seen from both sides; the merged
        // list must still have it once and in the same place.
        EXPECT_EQ(items_of(lines), whole_items);
        const interchange::Json& finish = lines.back();
        EXPECT_EQ(finish.at("kind").get<std::string>(), "FINISHED");
        EXPECT_EQ(finish.at("count").get<std::int64_t>(),
                  static_cast<std::int64_t>(whole_items.size()));
        EXPECT_EQ(finish.at("scanned_bytes").get<std::uint64_t>(), kImageSize);
        // Each region's output ends with its own FINISHED line, and the merge has to fold them
        // into a single one.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const interchange::Json& m) {
                                    return m.at("kind").get<std::string>() == "FINISHED";
                                }),
                  1);
    }
    // Regions that leave a gap do not merge.
    const ProgramRun a = run_cli({"scan", e.raw, "--json", "--length", std::to_string(kGrid)});
    // The first region ends at 2031616 and this one starts at 4063232, so one whole grid step is
    // missing between them.
    const ProgramRun b = run_cli({"scan", e.raw, "--json", "--offset", std::to_string(2 * kGrid)});
    std::ofstream(out.file("a.jsonl")) << a.out;
    std::ofstream(out.file("b.jsonl")) << b.out;
    const ProgramRun gap = run_cli({"merge", out.file("a.jsonl"), out.file("b.jsonl")});
    EXPECT_EQ(gap.status, 1);
    EXPECT_NE(gap.err.find("la anterior termina en el 2031616"), std::string::npos) << gap.err;
}

TEST(FromReport, RecoversTheReportedItemsWithoutScanning) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    const ProgramRun scanned = run_cli({"scan", e.split, "--json", "--report", out.file("r.xml")});
    ASSERT_EQ(scanned.status, 0);
    std::ofstream(out.file("r.jsonl")) << scanned.out;
    // These files, recovered by a fresh scan of the raw medium, are the reference that both report
    // formats are compared with.
    const ProgramRun direct =
        run_cli({"recover", e.raw, "--out", out.path().string(), "--ids", "2,4"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    for (const char* report : {"r.xml", "r.jsonl"}) {
        SCOPED_TRACE(report);
        TempDir dest;
        // The report of the EWF image applies to the same medium as a raw image too.
        const ProgramRun run = run_cli({"recover", e.single, "--from-report", out.file(report),
                                        "--out", dest.path().string(), "--ids", "2,4"});
        ASSERT_EQ(run.status, 0) << run.err;
        const auto names = run.lines();
        ASSERT_EQ(names.size(), 3u);
        // File names come from the item record and not from the source, so the same item has the
        // same name in both folders.
        for (const auto& entry : fs::directory_iterator(dest.path()))
            EXPECT_EQ(read_file(entry.path().string()),
                      read_file(out.file(entry.path().filename().string())));
    }
}

TEST(FromReport, AReportOfAnotherSourceIsRefused) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    ASSERT_EQ(run_cli({"scan", e.single, "--json", "--report", out.file("r.xml")}).status, 0);
    const std::string lines = run_cli({"scan", e.single, "--json"}).out;
    std::ofstream(out.file("r.jsonl")) << lines;
    const std::string size_key = ",\"source_size\":" + std::to_string(kImageSize);
    ASSERT_NE(lines.find(size_key), std::string::npos);
    // Cutting out the key together with its leading comma leaves the STATUS line valid JSON. With
    // no recorded size, the check has to go by the number of bytes scanned.
    std::ofstream(out.file("old.jsonl"))
        << lines.substr(0, lines.find(size_key)) +
               lines.substr(lines.find(size_key) + size_key.size());
    // Another medium of another size, and one of the same size whose stored MD5 differs.
    Bytes shorter(e.bytes.begin(), e.bytes.end() - 512 * 4096);
    write_file(out.file("other.raw"), shorter);
    Bytes altered = e.bytes;
    // One changed byte keeps the size equal, so only the MD5 can tell the media apart. The altered
    // medium is acquired as EWF because a raw file stores no digest to compare.
    altered[5000000] ^= 0xFF;
    write_file(out.file("altered.raw"), altered);
    const std::string altered_ewf = acquire(out.file("altered.raw"), out.file("altered"), "64MiB");
    struct Case {
        std::string report, source, expected;
    } const cases[] = {
        {"r.xml", out.file("other.raw"), "registra 12582912 bytes y el origen tiene 10485760"},
        {"r.jsonl", out.file("other.raw"), "registra 12582912 bytes y el origen tiene 10485760"},
        // An output of a version whose STATUS did not record the source's size.
        {"old.jsonl", out.file("other.raw"),
         "se analizaron 12582912 bytes y el origen tiene 10485760"},
        {"r.xml", altered_ewf, "MD5 registrado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report + " " + c.source);
        const ProgramRun run = run_cli({"recover", c.source, "--from-report", out.file(c.report),
                                        "--out", out.path().string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("El informe no corresponde a " + c.source + ": " + c.expected),
                  std::string::npos)
            << run.err;
    }
}

// A report names each item's format, which becomes the end of a file name: one that is not a
// known format is refused, and nothing is written outside the folder.
TEST(FromReport, AnItemOfUnknownFormatRefusesTheReport) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir out;
    const std::string line = run_cli({"scan", e.raw, "--json", "--formats", ".mp4"}).lines().at(1);
    // The text replaced, "ext":".mp4" with its quotes, is 12 characters long, hence the + 12 to go
    // on right after it.
    const std::string bad = line.substr(0, line.find("\"ext\":\".mp4\"")) + "\"ext\":\"/../x\"" +
                            line.substr(line.find("\"ext\":\".mp4\"") + 12);
    std::ofstream(out.file("bad.jsonl")) << bad << '\n';
    const fs::path dest = out.path() / "dest";
    const ProgramRun run =
        run_cli({"recover", e.raw, "--from-report", out.file("bad.jsonl"), "--out", dest.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("formato desconocido \"/../x\""), std::string::npos) << run.err;
    // is_empty throws on a missing path, so this also needs the output folder to have been created
    // although the report was refused.
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(out.path() / "x"));
}

TEST(Verify, StoredDigestsAgainstTheMedium) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    const std::string md5 = sum_of("md5sum", e.raw);
    const std::string sha1 = sum_of("sha1sum", e.raw);
    for (const std::string& image : {e.single, e.split}) {
        const ProgramRun run = run_cli({"verify", image});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Stored and calculated values are matched as one text, so they must stand on neighbouring
        // lines and be equal.
        EXPECT_NE(run.out.find("MD5   almacenado: " + md5 + "\nMD5   calculado:  " + md5),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("SHA-1 almacenado: " + sha1 + "\nSHA-1 calculado:  " + sha1),
                  std::string::npos)
            << run.out;
    }
    const ProgramRun raw = run_cli({"verify", e.raw});
    // A raw file stores no digest, so there is nothing to verify against: the status is 1, yet the
    // calculated MD5 is still printed.
    EXPECT_EQ(raw.status, 1);
    EXPECT_NE(raw.out.find("MD5   calculado:  " + md5), std::string::npos);
}

// An image whose stored MD5 is not its medium's: the hash and digest sections of a copy are
// given another MD5, with their own checksums made right, so only the comparison can tell.
TEST(Verify, AStoredDigestThatDiffersFails) {
    REQUIRE_TOOLS();
    Evidence& e = evidence();
    TempDir copy;
    const fs::path image = copy.path() / "single.E01";
    fs::copy_file(e.single, image);
    // The script walks the sections from byte 13, after the file header; each descriptor has a
    // 16-byte type, then the offset of the next section, and its data starts 76 bytes on. It
    // inverts the first MD5 byte and writes a new Adler-32 right after the bytes it covers: 32 in
    // a hash section, so at data offset 32, and 76 in a digest section. The walk must stop at done
    // or next, which close a segment.
    const char* const rewrite = R"(
import struct, sys, zlib
path = sys.argv[1]
d = bytearray(open(path, 'rb').read())
at = 13
while True:
    kind = bytes(d[at:at + 16]).rstrip(b'\0')
    following = struct.unpack('<Q', d[at + 16:at + 24])[0]
    if kind in (b'hash', b'digest'):
        body = at + 76
        d[body] ^= 0xFF
        covered = 32 if kind == b'hash' else 76
        d[body + covered:body + covered + 4] = struct.pack('<I', zlib.adler32(bytes(d[body:body + covered])))
    if kind in (b'done', b'next'):
        break
    at = following
open(path, 'wb').write(d)
)";
    ASSERT_EQ(run_program({"python3", "-c", rewrite, image.string()}).status, 0);
    const std::string md5 = sum_of("md5sum", e.raw);
    const ProgramRun run = run_cli({"verify", image.string()});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The media data was left alone, so the calculated MD5 is still that of the raw file, while
    // the stored one must now read differently.
    EXPECT_NE(run.out.find("MD5   calculado:  " + md5), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("MD5   almacenado: " + md5), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Verificación fallida"), std::string::npos);
}
