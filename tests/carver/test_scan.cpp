/*
 * Drives the video carver's scan from the outside: builds disk images in temporary directories,
 * scans them and checks the messages that come back. Most tests lay known bytes into an image, get
 * a ScanLog through scan or scan_bytes, and compare ids, extensions, offsets and sizes with values
 * worked out by hand. The parallel tests instead compute the expected records with a plain
 * sequential loop over the same chunks. Later tests use a bare engine with its queue, a loop
 * device, and a disk with unreadable sectors. Extension keys are passed in a chosen order, and
 * that order decides both labels and ids.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "carver/formats/registry.h"
#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "carver/scan/exact_sizes.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"
#include "clips.h"
#include "demo_generator.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

// The four fields of an item that the hand-worked examples pin down. Source, status and the
// formatted strings are left out, since the temporary path differs from run to run.
struct Expected {
    std::int64_t id;
    std::string ext;
    std::uint64_t offset;
    std::uint64_t size;
};

// Compares by position, so the order of discovery is checked along with the values. The size check
// is fatal because the loop indexes both lists with one counter; it leaves just this helper, and
// the calling test goes on.
void expect_items(const ScanLog& log, const std::vector<Expected>& expected) {
    const auto items = log.items();
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, expected[i].id) << i;
        EXPECT_EQ(items[i].ext, expected[i].ext) << i;
        EXPECT_EQ(items[i].offset_dec, expected[i].offset) << i;
        EXPECT_EQ(items[i].size_bytes, expected[i].size) << i;
    }
}

// The image lives in a directory local to this call. The returned log keeps its messages after
// that, but the source path in its items must not be opened again by the caller.
ScanLog scan_bytes(const test::Bytes& image, const std::vector<std::string>& keys) {
    TempDir dir;
    write_file(dir.file("src.img"), image);
    return scan(dir.file("src.img"), keys);
}

// Every scan posts STATUS first, then items and progress, then exactly one terminal message.
void expect_well_formed(const ScanLog& log) {
    // Fatal, because front() and last() below need at least one message.
    ASSERT_FALSE(log.messages.empty());
    EXPECT_EQ(log.messages.front().kind, MessageKind::STATUS);
    // Counts the items seen so far while walking the log. Ids must therefore run 1, 2, 3 without a
    // gap, and a PROGRESS message must carry the number of items posted before it, not a later
    // total.
    int terminal = 0;
    std::int64_t items = 0;
    for (std::size_t i = 1; i < log.messages.size(); ++i) {
        const auto& m = log.messages[i];
        if (m.kind == MessageKind::CARVED_ITEM)
            EXPECT_EQ(m.item().id, ++items);
        else if (m.kind == MessageKind::PROGRESS)
            EXPECT_EQ(m.progress_record().count, items);
        else if (m.kind == MessageKind::FINISHED || m.kind == MessageKind::ERROR)
            ++terminal;
        else
            ADD_FAILURE() << "unexpected " << kind_name(m.kind);
    }
    EXPECT_EQ(terminal, 1);
    if (log.last().kind == MessageKind::FINISHED) {
        // The final count must equal the items actually posted. An ERROR ending has no finish
        // record, hence the test of the kind first.
        EXPECT_EQ(log.last().finish_record().count, items);
    }
}

} // namespace

// Ids rise with the offsets here because the formats fall into different chunks: .mp4 at 1 MiB,
// .avi at 3 MiB, .mkv at 5 MiB and so on, while chunks start 2,031,616 bytes apart. Within one
// chunk the key order would come first.
TEST(ScanDemoImage, FourteenItemsInIdOrder) {
    TempDir dir;
    const std::string path =
        DemoDiskGenerator::create_sample_disk_image(dir.file("demo_disk_test.img"));
    const ScanLog log = scan(path, sorted_keys());
    expect_well_formed(log);
    // The total is given in units of 1024^3 bytes with two decimals: 15,728,640 bytes is 0.0146,
    // shown as 0.01.
    EXPECT_EQ(log.messages.front().text(), "Iniciando escaneo en: " + path + " (0.01 GB total)...");

    // Written as the strings a user sees, so this table also fixes the formatting: ten hex digits,
    // MB of 1,048,576 bytes and commas in the byte count.
    struct Row {
        std::string ext, offset_hex, size_str;
    };
    const std::string ts = "15.00 MB (15,728,640 B)";
    // The two .mp4 rows start 16 bytes apart, so the second lies inside the first one's 24 bytes
    // and is listed all the same. The .ts rows are 188 bytes (0xBC) apart. Sizes are not clipped
    // to the source: 15 MiB from 0xB00000 runs well past the end of this 15 MiB image.
    const std::vector<Row> rows = {
        {".mp4", "0x0000100000", "0.00 MB (24 B)"},
        {".mp4", "0x0000100010", "0.00 MB (24 B)"},
        {".avi", "0x0000300000", "15.00 MB (15,728,648 B)"},
        {".mkv", "0x0000500000", "15.00 MB (15,728,640 B)"},
        {".wmv", "0x0000700000", "0.00 MB (5,000 B)"},
        {".flv", "0x0000900000", "5.00 MB (5,242,889 B)"},
        {".ts", "0x0000B00000", ts},
        {".ts", "0x0000B000BC", ts},
        {".ts", "0x0000B00178", ts},
        {".ts", "0x0000B00234", ts},
        {".ts", "0x0000B002F0", ts},
        {".ts", "0x0000B003AC", ts},
        {".ts", "0x0000B00468", ts},
        {".ts", "0x0000B00524", ts},
    };
    const auto items = log.items();
    ASSERT_EQ(items.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(items[i].id, std::int64_t(i + 1));
        EXPECT_EQ(items[i].ext, rows[i].ext) << i;
        EXPECT_EQ(items[i].offset_hex, rows[i].offset_hex) << i;
        EXPECT_EQ(items[i].size_str, rows[i].size_str) << i;
        EXPECT_EQ(items[i].source, path);
        EXPECT_EQ(items[i].status, "Detectado");
    }
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
    EXPECT_EQ(log.last().finish_record().count, 14);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 15728640u);
    EXPECT_GE(log.last().finish_record().elapsed, 0.1);
}

// Files as ffmpeg writes them, laid into an image at an odd offset: every container's header
// is found at the clip's first byte and labelled with its own key in the window's order. The
// box walk and the RIFF size give the clip's exact length.
TEST(ScanRealClips, EachContainerIsFoundAtItsFirstByte) {
    if (!ffmpeg_available())
        GTEST_SKIP() << "ffmpeg is not on PATH: no clips can be made";
    // ext serves as the clip's file suffix and as the label the scan must give. exact_size marks
    // the containers whose length the scan can work out from the header; for the others just the
    // start and the label are checked.
    struct Clip {
        const char* ext;
        const char* encoder;
        const char* args;
        bool exact_size;
    };
    const Clip clips[] = {
        {".mp4", "mpeg4", "-c:v mpeg4 -f mp4", true},
        {".mov", "mpeg4", "-c:v mpeg4 -f mov", true},
        {".3gp", "h263", "-c:v h263 -f 3gp", true},
        {".avi", "mpeg4", "-c:v mpeg4 -f avi", true},
        {".mkv", "mpeg4", "-c:v mpeg4 -f matroska", false},
        {".wmv", "wmv2", "-c:v wmv2 -f asf", false},
        {".flv", "flv", "-c:v flv -f flv", false},
        {".mpg", "mpeg2video", "-c:v mpeg2video -f mpeg", false},
        {".ts", "mpeg2video", "-c:v mpeg2video -f mpegts", false},
    };
    // 12,293: past three 4,096-byte blocks and then 5 more, so a search that looked at sector or
    // block starts alone would miss the clip.
    constexpr std::size_t kAt = 3 * 4096 + 5;
    TempDir dir;
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.ext);
        // An ffmpeg build may lack single encoders. Such a clip is passed over with a note, and
        // the remaining containers are still checked.
        if (!ffmpeg_has_encoder(c.encoder)) {
            std::cout << "this ffmpeg has no " << c.encoder << " encoder: " << c.ext
                      << " not checked\n";
            continue;
        }
        const Bytes clip = make_clip(dir.path() / (std::string("clip") + c.ext),
                                     testsrc(176, 144, 1) + " -an " + c.args);
        // Stops the test if the clip came out nearly empty, before a missing header could be
        // mistaken for a fault of the scan.
        ASSERT_GT(clip.size(), 1024u);
        const std::string image = embed(dir.path() / "clip.img", clip, kAt, 4096, 0x90);
        const auto items = scan(image, sorted_keys()).items();
        // Looks the item up by offset instead of taking the first one, because the clip's payload
        // can hold further hits and ids follow key order, not position.
        const auto first = std::find_if(items.begin(), items.end(),
                                        [](const auto& r) { return r.offset_dec == kAt; });
        ASSERT_NE(first, items.end());
        EXPECT_EQ(first->ext, c.ext);
        if (c.exact_size) {
            EXPECT_EQ(first->size_bytes, clip.size());
        }
        // Nothing may be found in the filler before the clip. Hits after its first byte are
        // allowed.
        EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                                 [](const auto& r) { return r.offset_dec < kAt; }));
    }
}

// The signature is the box type, and the item starts 4 bytes earlier, at the size field. From ftyp
// the walk adds 32 + 600,000 = 600,032 and leaves out the mdat, whose declared 10,000,000 bytes
// exceed the 3,145,728-byte image. As an item of its own the mdat does keep its declared size. The
// .mov item has id 1 because .mov sorts before .mp4.
TEST(ScanWorkedExamples, ThreeBoxes) {
    test::Bytes image = filled(3145728, 0x90);
    put(image, 100000, cat({be32(32), ascii("ftyp"), filled(24, 0)}));
    put(image, 100032, cat({be32(600000), ascii("moov")}));
    put(image, 700032, cat({be32(10000000), ascii("mdat")}));
    const ScanLog log = scan_bytes(image, sorted_keys());
    expect_well_formed(log);
    expect_items(
        log,
        {{1, ".mov", 100032, 600000}, {2, ".mp4", 100000, 600032}, {3, ".mp4", 700032, 10000000}});
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 3145728u);
}

// A sync byte counts when 0x47 also stands 188 and 376 bytes further on. Of ten packets the first
// eight pass: number 7 is backed by 8 and 9, while 8 lacks a second follower and 9 has none. The
// size is the fixed 15 MiB for .ts.
TEST(ScanWorkedExamples, TenTransportPackets) {
    test::Bytes image = filled(20000, 0x00);
    for (int i = 0; i < 10; ++i)
        image[1000 + 188 * i] = 0x47;
    const ScanLog log = scan_bytes(image, {".ts"});
    std::vector<Expected> expected;
    for (int i = 0; i < 8; ++i)
        expected.push_back({i + 1, ".ts", std::uint64_t(1000 + 188 * i), 15728640});
    expect_items(log, expected);
}

// The byte lies 100 before the end of the first chunk, too close to check the packets after it, so
// that chunk accepts it untested. The second chunk starts at 2,031,616 and sees it again, now
// followed by zeros; the item must neither vanish nor double.
TEST(ScanWorkedExamples, SyncByteNearTheEndOfAFullChunkIsReportedOnce) {
    test::Bytes image = filled(3000000, 0x00);
    image[2097052] = 0x47;
    const ScanLog log = scan_bytes(image, {".ts"});
    expect_items(log, {{1, ".ts", 2097052, 15728640}});
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 3000000u);
}

// WAVE at 1000 is rejected by the form type after the size. The accepted header declares 5,000
// bytes, and the 8 bytes of tag and size field come on top: 5,008. With 6 bytes left at 99,994 the
// size cannot be read, and the item gets the 10 MiB default.
TEST(ScanWorkedExamples, RiffWithAndWithoutAvi) {
    test::Bytes image = filled(100000, 0x00);
    put(image, 1000, cat({ascii("RIFF"), le32(5000), ascii("WAVE")}));
    put(image, 5000, cat({ascii("RIFF"), le32(5000), ascii("AVI ")}));
    // Near the end: accepted untested, too few bytes for the size.
    put(image, 100000 - 6, cat({ascii("RIFF"), ascii("\x01\x02")}));
    const ScanLog log = scan_bytes(image, {".avi"});
    expect_items(log, {{1, ".avi", 5000, 5008}, {2, ".avi", 99994, 10485760}});
}

// The item would start 4 bytes before the box type, which for a type at offset 0 to 3 is before
// the source. Those hits must be dropped, not wrapped round to a huge unsigned offset. At 4 the
// start is exactly 0 and is valid.
TEST(ScanWorkedExamples, BoxTypeTooCloseToTheStart) {
    for (std::size_t at = 0; at < 4; ++at) {
        test::Bytes image = filled(4096, 0x00);
        put(image, at, "ftypisom");
        EXPECT_TRUE(scan_bytes(image, {".mp4"}).items().empty()) << at;
    }
    test::Bytes image = filled(4096, 0x00);
    put(image, 4, "ftypisom");
    EXPECT_EQ(scan_bytes(image, {".mp4"}).items().size(), 1u);
}

TEST(ScanWorkedExamples, SourceOfExactlyOneChunkAndEmptySource) {
    test::Bytes image = filled(2097152, 0x00);
    // The distance of 300 leaves room for the packet at +188 but not for the one at +376. Too few
    // bytes for the whole check means accepted, although the byte at +188 is zero.
    image[2097152 - 300] = 0x47; // inside the overlap: met by both reads, reported once
    ScanLog log = scan_bytes(image, {".ts"});
    expect_items(log, {{1, ".ts", 2097152 - 300, 15728640}});
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 2097152u);

    TempDir dir;
    // An empty source ends with FINISHED and no items, not with ERROR. Its size of 0 is treated as
    // unknown, so the opening STATUS names the 100 GB fallback while scanned_bytes stays 0.
    write_file(dir.file("empty.img"), {});
    log = scan(dir.file("empty.img"), sorted_keys());
    EXPECT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::FINISHED}));
    EXPECT_EQ(log.messages[0].text(),
              "Iniciando escaneo en: " + dir.file("empty.img") + " (100.00 GB total)...");
    EXPECT_EQ(log.last().finish_record().count, 0);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 0u);
}

// When several keys match at one start, the first key in the selection claims it. For instance
// ftyp3gp4 is .3gp in sorted order but .mp4 in table order, where .mp4 comes earlier. The mdat,
// free and wide boxes keep their label in both orders, so reordering the keys changes the labels
// only where signatures overlap.
TEST(ScanLabels, SortedOrderAgainstTableOrder) {
    test::Bytes image = filled(200000, 0x00);
    put(image, 1000, cat({be32(20), ascii("ftyp3gp4"), filled(8, 0)}));
    put(image, 3000, cat({be32(20), ascii("ftyp3g2a"), filled(8, 0)}));
    put(image, 5000, cat({be32(20), ascii("ftypqt  "), filled(8, 0)}));
    put(image, 7000, cat({be32(8), ascii("moov")}));
    put(image, 9000, cat({be32(8), ascii("mdat")}));
    put(image, 11000, cat({be32(8), ascii("free")}));
    put(image, 13000, cat({be32(8), ascii("wide")}));
    // Maps start offset to label, which drops the ids: they too depend on the key order and would
    // hide what is compared here.
    auto labels = [&](const std::vector<std::string>& keys) {
        std::map<std::uint64_t, std::string> out;
        for (const auto& item : scan_bytes(image, keys).items())
            out[item.offset_dec] = item.ext;
        return out;
    };
    EXPECT_EQ(labels(sorted_keys()), (std::map<std::uint64_t, std::string>{{1000, ".3gp"},
                                                                           {3000, ".3gp"},
                                                                           {5000, ".mov"},
                                                                           {7000, ".mov"},
                                                                           {9000, ".mp4"},
                                                                           {11000, ".mov"},
                                                                           {13000, ".mov"}}));
    EXPECT_EQ(labels(video_signatures().keys()),
              (std::map<std::uint64_t, std::string>{{1000, ".mp4"},
                                                    {3000, ".mp4"},
                                                    {5000, ".mp4"},
                                                    {7000, ".mp4"},
                                                    {9000, ".mp4"},
                                                    {11000, ".mov"},
                                                    {13000, ".mov"}}));
}

TEST(ScanSelection, UnknownKeysSkippedAndEmptySelection) {
    test::Bytes image = filled(5000000, 0x00);
    put(image, 4000000, cat({ascii("RIFF"), le32(100), ascii("AVI ")}));
    // Keys must match exactly: "avi" without its dot is as unknown as ".webm". Neither stops the
    // scan nor uses up an id. The size is the declared 100 + 8.
    ScanLog log = scan_bytes(image, {".webm", ".avi", "avi"});
    expect_well_formed(log);
    expect_items(log, {{1, ".avi", 4000000, 108}});
    // With no keys the source is still read to its end, so scanned_bytes is the full 5,000,000 and
    // the scan finishes normally.
    log = scan_bytes(image, {});
    expect_well_formed(log);
    EXPECT_TRUE(log.items().empty());
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 5000000u);
}

// Within a chunk the search goes key by key and by offset within a key. Both .flv items therefore
// come before the .avi, although the .avi lies first in the image.
TEST(ScanSelection, IdsFollowDiscoveryOrderWithinAChunk) {
    test::Bytes image = filled(100000, 0x00);
    put(image, 50000, "FLV\x01");
    put(image, 10000, cat({ascii("RIFF"), le32(10), ascii("AVI ")}));
    put(image, 90000, "FLV\x01");
    const ScanLog log = scan_bytes(image, {".flv", ".avi"});
    // The .flv size is 5 MiB plus the header length field, which is zero here. In the demo image
    // that field adds 9, giving 5,242,889.
    expect_items(
        log,
        {{1, ".flv", 50000, 5242880 + 0}, {2, ".flv", 90000, 5242880 + 0}, {3, ".avi", 10000, 18}});
}

TEST(ScanFailures, ErrorTexts) {
    TempDir dir;
    const std::string missing = dir.file("gone.img");
    // The failure surfaces after the opening STATUS, which falls back to 100 GB because the size
    // cannot be learned.
    ScanLog log = scan(missing, sorted_keys());
    ASSERT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::ERROR}));
    EXPECT_EQ(log.messages[0].text(), "Iniciando escaneo en: " + missing + " (100.00 GB total)...");
    // rfind with position 0 is a prefix test. The wording after the error number comes from the
    // system and is left unchecked.
    EXPECT_EQ(log.last().text().rfind(
                  "Error de lectura en disco/unidad (" + missing + "): [Errno 2] ", 0),
              0u)
        << log.last().text();

    // A directory exists, so this takes another path than the missing file, yet it must end in the
    // same kind of message, with error 21 (EISDIR).
    log = scan(dir.path().string(), sorted_keys());
    ASSERT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::ERROR}));
    EXPECT_EQ(log.last().text().rfind(
                  "Error de lectura en disco/unidad (" + dir.path().string() + "): [Errno 21] ", 0),
              0u)
        << log.last().text();
}

TEST(ScanFailures, AccessDeniedClassification) {
    const std::string denied =
        "Acceso Denegado por Windows: No se tienen suficientes permisos para acceder a la unidad "
        "C:. Ejecuta la aplicación como Administrador.";
    // failure is an exception_ptr so that one table can hold different exception types and still
    // throw each with its real type.
    struct Case {
        const char* name;
        std::exception_ptr failure;
        bool is_denied;
    };
    // The code, its category and the text can each decide the outcome, so they are set separately.
    // Codes 9999 and 9998 below leave the decision to the text.
    auto sys = [](int code, const std::error_category& cat, const char* what = "x") {
        return std::make_exception_ptr(std::system_error(code, cat, what));
    };
    const Case cases[] = {
        {"EACCES", sys(EACCES, std::generic_category()), true},
        {"EPERM", sys(EPERM, std::generic_category()), true},
        {"errno 13", sys(13, std::generic_category()), true},
        // Among Windows' own codes 13 is ERROR_INVALID_DATA.
        {"system code 13", sys(13, std::system_category()), !platform::kIsWindows},
        {"Access is denied", sys(9999, std::system_category(), "Access is denied."), true},
        {"Permission denied text", sys(9998, std::generic_category(), "open: Permission denied"),
         true},
        {"ENOENT", sys(ENOENT, std::generic_category()), false},
        // 5 is the Windows code for a refused access, but EIO among POSIX error numbers.
        {"5", sys(5, std::system_category()), platform::kIsWindows},
        {"EIO", sys(EIO, std::generic_category()), false},
        {"not a system failure", std::make_exception_ptr(std::runtime_error("Permission denied")),
         false},
    };
    for (const Case& c : cases) {
        // Rethrown and caught as std::exception, so that is_access_denied and scan_error_text have
        // to find out the dynamic type themselves. A runtime_error saying "Permission denied" is
        // not a refused access: only system errors are classified that way.
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& e) {
            EXPECT_EQ(is_access_denied(e), c.is_denied) << c.name;
            const std::string text = scan_error_text(e, "C:");
            if (c.is_denied)
                EXPECT_EQ(text, denied) << c.name;
            else if (dynamic_cast<const std::system_error*>(&e))
                EXPECT_EQ(text.rfind("Error de lectura en disco/unidad (C:): [Errno ", 0), 0u)
                    << c.name;
            else
                EXPECT_EQ(text, "Error durante el escaneo: Permission denied") << c.name;
        }
    }
}

// The scan reads and searches chunks on several threads; what it posts must be what one
// worker reading chunk after chunk posts: the same records with the same ids in the same
// order. The image is dense with headers, above all around the overlaps where two chunks meet
// the same file starts, and ends with a short chunk.
namespace {

// An image of `chunks` full chunks and a bit, dense with headers of every kind, many of them
// just before, in and just after the overlaps, and a transport stream across one overlap.
// A small FLV file whose three tags chain (each PreviousTagSize right): exact sizes list it.
test::Bytes small_flv() {
    // The header is 9 bytes plus a zero PreviousTagSize, 13 in all. Each tag adds 11 bytes of
    // header, 20 of data and a 4-byte PreviousTagSize of 31, so the file has 13 + 3 * 35 = 118
    // bytes. Changing the data length means changing the size byte in the tag and the trailing sum
    // too.
    test::Bytes out = cat({ascii("FLV"), {0x01, 0x05}, be32(9), be32(0)});
    for (std::uint8_t t = 0; t < 3; ++t) {
        const test::Bytes data(20, std::uint8_t(0x17 + t));
        out = cat({out,
                   {0x09, 0x00, 0x00, 20, 0x00, 0x00, t, 0x00, 0x00, 0x00, 0x00},
                   data,
                   be32(11 + 20)});
    }
    return out;
}

// Hits of every format, dense, also across the chunks' overlaps; `flv_files` small FLV files
// whose tags chain among them, which exact sizes list (they list no header past which nothing
// verifies).
test::Bytes dense_image(std::size_t chunks, std::size_t flv_files = 0) {
    // The distance between chunk starts: 2,097,152 - 65,536 = 2,031,616. The extra 300,000 bytes
    // below exceed the overlap, so the image ends with a short chunk after `chunks` full ones.
    constexpr std::size_t kStep = VideoCarverEngine::kChunkSize - VideoCarverEngine::kOverlapSize;
    // A fixed seed, with plain remainders instead of library distributions, gives the same image
    // on every platform, so a mismatch can be reproduced.
    std::mt19937_64 rng(14);
    test::Bytes image(chunks * kStep + 300000);
    for (auto& b : image)
        b = std::uint8_t("\0G\1\x90"[rng() % 4]);
    const std::vector<test::Bytes> headers = {
        cat({ascii("RIFF"), le32(5000), ascii("AVI ")}),
        cat({be32(32), ascii("ftypisom")}),
        cat({be32(600000), ascii("moov")}),
        cat({be32(1 << 20), ascii("mdat")}),
        cat({ascii("FLV"), {0x01, 0x05}, be32(9)}),
        {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x13},
        {0x00, 0x00, 0x01, 0xBA},
        {0x1A, 0x45, 0xDF, 0xA3}};
    std::vector<std::size_t> places;
    // Chunk k starts at k * kStep, and the chunk before it ends 65,536 bytes later. Offsets 0 and
    // 3 put a header just before or across the start, 4 exactly on it, and 65,530 and 65,536 place
    // it 10 and 4 bytes before the earlier chunk's end, where most headers are cut off.
    for (std::size_t k = 1; k <= chunks; ++k)
        for (std::size_t d : {0, 3, 4, 7, 100, 65000, 65530, 65536})
            places.push_back(k * kStep - 4 + d); // before, in and after the overlap
    for (std::size_t i = 0; i < chunks * 333; ++i)
        places.push_back(rng() % (image.size() - 40));
    for (std::size_t at : places)
        put(image, at, headers[rng() % headers.size()]);
    const test::Bytes flv = small_flv();
    for (std::size_t i = 0; i < flv_files; ++i)
        put(image, rng() % (image.size() - flv.size()), flv);
    // Written last so that nothing overwrites the sync bytes. The run starts 2,000 bytes before a
    // chunk start and ends some 4,400 bytes past the overlap, so both chunks meet the same packets
    // there.
    const std::size_t middle = chunks / 2 + 1;
    for (std::size_t at = middle * kStep - 2000; at < middle * kStep + 70000; at += 188)
        image[at] = 0x47;
    return image;
}

// What one worker reading chunk after chunk posts: the items `chunk_items` makes of each chunk
// in turn, with one reader and one set of found starts.
template <class ChunkItems>
std::vector<CarvedItemRecord> one_chunk_after_the_other(const std::string& path,
                                                        ChunkItems&& chunk_items) {
    constexpr std::size_t kStep = VideoCarverEngine::kChunkSize - VideoCarverEngine::kOverlapSize;
    std::vector<CarvedItemRecord> expected;
    SectorAlignedReader reader(path);
    // Shared by all chunks of the run. It is what keeps a start lying in an overlap from being
    // listed by the second chunk as well.
    FoundOffsets found;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> chunk(VideoCarverEngine::kChunkSize);
    for (;;) {
        // Needed on each pass: chunk_items gets the same reader to work out sizes and may leave it
        // at another position.
        reader.seek(static_cast<std::int64_t>(offset));
        const std::size_t n = reader.read_into(chunk.data(), chunk.size());
        if (n == 0)
            break;
        chunk_items(reader, std::span<const std::uint8_t>(chunk.data(), n), offset, found,
                    expected);
        // A full chunk advances by less than its length, so the next one rereads the overlap. A
        // short chunk is the last: adding n lands on the end, and the next read returns 0 and
        // stops the loop. A source of exactly 2,097,152 bytes takes one more read of its final
        // 65,536 bytes.
        offset += n == chunk.size() ? kStep : n;
    }
    return expected;
}

} // namespace

// The chunks read and searched ahead on many threads give exactly the items one worker gives
// reading chunk after chunk: the same ids, order and records, with header sizes and with
// exact ones (where the hits are walked in order).
TEST(ScanInParallel, SameRecordsAsOneChunkAfterTheOther) {
    const test::Bytes image = dense_image(9);
    TempDir dir;
    const std::string path = dir.file("dense.img");
    write_file(path, image);

    const std::vector<CarvedItemRecord> expected = one_chunk_after_the_other(
        path, [&](SectorAlignedReader& reader, std::span<const std::uint8_t> chunk,
                  std::uint64_t offset, FoundOffsets& found, std::vector<CarvedItemRecord>& out) {
            // The id is the number of records so far plus one, taken before the push, which
            // reproduces the engine's count from 1.
            search_chunk_reference(chunk, offset, sorted_keys(), found, [&](const ChunkHit& hit) {
                const std::uint64_t size = estimate_generic_size(reader, hit.file_start, hit.ext);
                out.push_back(CarvedVideoItem(std::int64_t(out.size()) + 1, std::string(hit.ext),
                                              hit.file_start, size, path)
                                  .to_dict());
            });
        });
    // Guards the comparison: two nearly empty lists would also be equal. The image is made with 9
    // * 333 random headers besides those around the overlaps.
    ASSERT_GT(expected.size(), 3000u);

    const ScanLog log = scan(path, sorted_keys());
    expect_well_formed(log);
    // Compares whole records in order, so a worker thread that posted its chunk early would show
    // up as a wrong id or position.
    EXPECT_EQ(log.items(), expected);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, image.size());
}

TEST(ScanInParallel, ExactSizesSameRecordsAsOneChunkAfterTheOther) {
    const test::Bytes image = dense_image(5, 8000);
    TempDir dir;
    const std::string path = dir.file("dense.img");
    write_file(path, image);

    // Built on the first chunk, because it needs the reader that exists only inside the loop, then
    // kept for the rest of the run: one object must see the chunks in order.
    std::optional<ExactSizes> exact;
    const std::vector<CarvedItemRecord> expected = one_chunk_after_the_other(
        path, [&](SectorAlignedReader& reader, std::span<const std::uint8_t> chunk,
                  std::uint64_t offset, FoundOffsets& found, std::vector<CarvedItemRecord>& out) {
            if (!exact)
                exact.emplace(reader, image.size());
            exact->add_chunk(chunk, offset, sorted_keys(), found,
                             [&](const ChunkHit& hit, const ExactItem& item) {
                                 out.push_back(CarvedVideoItem(std::int64_t(out.size()) + 1,
                                                               std::string(hit.ext), item.start,
                                                               item.size, path, item.status)
                                                   .to_dict());
                                 // The record carries runs only when the item lies in more than
                                 // one piece. Copying a single run would make it differ from the
                                 // engine's record.
                                 if (item.runs.size() > 1)
                                     out.back().runs = item.runs;
                             });
        });
    ASSERT_GT(expected.size(), 300u);

    const ScanLog log = scan(path, sorted_keys(), ScanOptions{SizeMode::exact, {}});
    expect_well_formed(log);
    EXPECT_EQ(log.items(), expected);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, image.size());
}

#ifndef _WIN32
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

#include "carver/scan/engine.h"
#include "child_process.h"

// A FIFO without a writer (which used to hold the worker in open() for ever, and every later
// scan behind it), a socket and a terminal are refused at once. A scan of a real image on the same
// engine then runs as usual.
TEST(ScanFailures, SourcesThatWouldBlockAreRefusedAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.file("sock");
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating null
    // that strcpy writes, so a long temporary path fails here instead of overflowing.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding creates the socket's entry in the file system, which gives the scan a path to open.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    write_file(dir.file("ok.img"), cat({filled(100, 0x90), be32(24), ascii("ftypisom")}));

    // One queue serves all four scans, so each log must be collected up to its terminal message
    // before the next scan starts, or messages of two scans would mix.
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    // A terminal: the far end of a new pseudo-terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The far end cannot be opened until it has been granted and unlocked. The master stays open
    // to the end of the test so that the terminal goes on existing.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    for (const std::string& source : {dir.file("fifo"), socket_path, terminal}) {
        SCOPED_TRACE(source);
        // The reader is also tried directly, so a refusal is known to come from opening the source
        // and not from the engine around it.
        EXPECT_THROW(SectorAlignedReader reader(source), std::system_error);
        engine.start_scan(source, sorted_keys());
        // The limit of 10 seconds keeps a source that blocks after all from holding up the test
        // run.
        const ScanLog log = collect_scan(*queue, std::chrono::seconds(10));
        ASSERT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::ERROR}));
        EXPECT_EQ(log.last().text().rfind("Error de lectura en disco/unidad (" + source + "): ", 0),
                  0u)
            << log.last().text();
        // A socket cannot even be opened (ENXIO); the others are refused by their kind.
        if (source != socket_path) {
            EXPECT_NE(log.last().text().find("no es un archivo, un disco ni una unidad"),
                      std::string::npos)
                << log.last().text();
        }
        // The worker clears the engine's flags just after its last message.
        for (int i = 0; i < 1000 && engine.is_scanning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    engine.start_scan(dir.file("ok.img"), sorted_keys());
    EXPECT_EQ(collect_scan(*queue).items().size(), 1u);
    ::close(sock);
    ::close(master);
}

// A block device is scanned to its real size (BLKGETSIZE64), not against the 100 GiB used when
// a size cannot be learned. Loop devices need root; elsewhere the test is skipped.
TEST(ScanBlockDevice, TotalIsTheDeviceSize) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    // Exactly 4 MiB: 1 MiB of filler, 12 bytes of box header, and 3 MiB less those 12 bytes. The
    // total checked below relies on this sum.
    write_file(image, cat({filled(1048576, 0x90), be32(24), ascii("ftypisom"),
                           filled(3 * 1048576 - 12, 0)}));
    const ProgramRun attach = run_program({"losetup", "--find", "--show", image});
    // Without the needed rights losetup fails or prints nothing. On success its first line is the
    // name of the device it attached.
    if (attach.status != 0 || attach.lines().empty())
        GTEST_SKIP() << "no loop device can be attached here";
    const std::string device = attach.lines().front();
    EXPECT_EQ(source_total_bytes(device), 4u * 1048576);
    const ScanLog log = scan(device, sorted_keys());
    // Detached before the first fatal check, so a failed assertion cannot leave the loop device
    // attached to the system.
    run_program({"losetup", "--detach", device});
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED) << log.last().text();
    EXPECT_EQ(log.messages.front().text(),
              "Iniciando escaneo en: " + device + " (0.00 GB total)...");
    EXPECT_EQ(log.items().size(), 1u);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 4u * 1048576);
}
#endif

#include <set>

#include "bad_sector_volume.h"
#include "carver/recovery/recovery_copy.h"

namespace {

const std::string kVolume = "\\\\.\\V:"; // raw mode on every system

// Leaves out the source, which differs between the healthy file and the raw volume, so that the
// rest can be compared.
std::vector<std::pair<std::uint64_t, std::string>> offsets_and_exts(const ScanLog& log) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (const auto& r : log.items())
        out.emplace_back(r.offset_dec, r.ext);
    return out;
}

} // namespace

// A failing disk is scanned to its end: unreadable sectors read as zeros, each run is named
// by a STATUS once, and FINISHED says how many bytes could not be read. The items are those
// of the same bytes read from a healthy copy.
TEST(ScanBadSectors, TheScanGoesOnToTheEndAndSaysWhatWasUnreadable) {
    TempDir dir;
    DemoDiskGenerator::create_sample_disk_image(dir.file("demo.img"));
    const test::Bytes demo = read_file(dir.file("demo.img"));
    const ScanLog healthy = scan(dir.file("demo.img"), sorted_keys());
    ASSERT_EQ(healthy.items().size(), 14u);

    // sector is the disk's sector size and bad holds sector numbers, not byte offsets. For example
    // sector 1,999 of 4,096 bytes starts at 8,187,904, or 0x7CF000. Statuses are compared in the
    // order they were posted.
    struct Case {
        const char* name;
        std::size_t sector;
        std::set<std::uint64_t> bad;
        std::vector<std::string> statuses;
        std::uint64_t unreadable;
    };
    const Case cases[] = {
        {"the first sector",
         512,
         {0},
         {"Sectores ilegibles en 0x0000000000: 512 B (se leen como ceros)"},
         512},
        // 4,096-byte sectors 1,999 and 2,000: across the end of the fourth chunk (8,192,000).
        {"a run across a chunk edge",
         4096,
         {1999, 2000},
         {"Sectores ilegibles en 0x00007CF000: 8,192 B (se leen como ceros)"},
         8192},
        {"two runs, the last at the end",
         512,
         {4000, 4001, 30719},
         {"Sectores ilegibles en 0x00001F4000: 1,024 B (se leen como ceros)",
          "Sectores ilegibles en 0x0000EFFE00: 512 B (se leen como ceros)"},
         1536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Supplies the bytes and the failures that the scan of kVolume meets. Sectors in an
        // overlap are read by two chunks but must count once: 1,999 and 2,000 give 8,192 bytes,
        // not 12,288, and a single status.
        FailingDisk disk(demo, c.bad, c.sector);
        const ScanLog log = scan(kVolume, sorted_keys());
        ASSERT_EQ(log.last().kind, MessageKind::FINISHED) << log.last().text();
        EXPECT_EQ(log.last().finish_record().scanned_bytes, demo.size());
        EXPECT_EQ(log.last().finish_record().unreadable_bytes, c.unreadable);
        std::vector<std::string> statuses;
        // Picks out the messages about unreadable runs; the opening message is a STATUS too.
        for (const auto& m : log.messages)
            if (m.kind == MessageKind::STATUS && m.text().rfind("Sectores ilegibles", 0) == 0)
                statuses.push_back(m.text());
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(offsets_and_exts(log), offsets_and_exts(healthy));
    }
}

// Not one sector can be read: a failing disk, not an empty one. ERROR, never FINISHED.
TEST(ScanBadSectors, NothingReadableEndsWithError) {
    std::set<std::uint64_t> all;
    for (std::uint64_t s = 0; s < 4096; ++s)
        all.insert(s);
    // 4,096 sectors of 512 bytes make 2,097,152 bytes, all of them unreadable, and the error text
    // must name that same sum.
    FailingDisk disk(filled(4096 * 512, 0x90), all, 512);
    const ScanLog log = scan(kVolume, sorted_keys());
    ASSERT_EQ(log.last().kind, MessageKind::ERROR);
    EXPECT_EQ(log.last().text(), "Error de lectura en disco/unidad (" + kVolume +
                                     "): no se pudo leer ningún sector (2,097,152 B ilegibles)");
}

// A recovery across unreadable sectors writes zeros there, so every byte after them stays at
// its offset, and reports the item as incomplete.
TEST(ScanBadSectors, RecoveryFillsUnreadableSectorsWithZeros) {
    TempDir dir;
    const test::Bytes data = [] {
        test::Bytes b(16 * 1048576);
        // The i >> 12 term makes neighbouring 4,096-byte blocks differ. With i * 13 alone the
        // pattern would repeat every 256 bytes, and data shifted by whole sectors would go
        // unnoticed.
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
        return b;
    }();
    const std::set<std::uint64_t> bad = {3072, 3073}; // 4,096-byte sectors at 12 MiB
    FailingDisk disk(data, bad, 4096);
    // The item covers 2 MiB to 14 MiB, so the bad sectors at 12 MiB lie inside it, 10 MiB into the
    // output, with readable data on both sides.
    const CarvedItemRecord record =
        CarvedVideoItem(1, ".mp4", 2 * 1048576, 12 * 1048576, kVolume).to_dict();
    // Starts at a value neither call should leave behind: the copy must set the count, not add to
    // it. The second copy below reuses the variable, still holding 8,192, and must bring it back
    // to 0.
    std::uint64_t unreadable = 1;
    // The returned length includes the zeros written for unreadable sectors, so it is the full 12
    // MiB. The loss shows in the separate count alone.
    EXPECT_EQ(copy_item_to_file(record, dir.path() / "out.mp4", {}, {}, nullptr, &unreadable),
              12u * 1048576);
    EXPECT_EQ(unreadable, 8192u);
    const test::Bytes model = readable_model(data, bad, 4096);
    EXPECT_EQ(read_file(dir.file("out.mp4")),
              test::Bytes(model.begin() + 2 * 1048576, model.begin() + 14 * 1048576));

    // An item clear of them is complete.
    EXPECT_EQ(copy_item_to_file(CarvedVideoItem(2, ".mp4", 0, 1048576, kVolume).to_dict(),
                                dir.path() / "whole.mp4", {}, {}, nullptr, &unreadable),
              1048576u);
    EXPECT_EQ(unreadable, 0u);
}
