// Videos in pieces from the command line: exact sizes list each with its runs after the eight
// keys and the status "Reensamblado (N fragmentos)"; recovery writes the reassembled file; a
// DFXML report gives one byte run per piece, and recovery from it writes the same files.
#include <gtest/gtest.h>

#include <filesystem>

#include "carver/recovery/recovery_copy.h"
#include "cli_test_support.h"
#include "fragments.h"
#include "interchange/json_reader.h"

using namespace reelsift;
using namespace reelsift::test;

TEST(CliFragments, ExactScanListsRunsAndRecoveryWritesThePieces) {
    if (!ffmpeg_available() || !ffmpeg_has_encoder("libx264") || !ffmpeg_has_encoder("libvpx"))
        GTEST_SKIP() << "ffmpeg with libx264 and libvpx is needed to make the clips";
    TempDir dir;
    std::vector<Clip> clips;
    for (Clip& c : container_clips(dir.path() / "clips"))
        if (c.name == "mp4" || c.name == "mkv" || c.name == "ts")
            clips.push_back(std::move(c));
    const FragmentedImage laid = lay_out(Layout::alternating, clips, 32768, 5);
    write_file(dir.file("card.img"), laid.image);

    const ProgramRun scanned = run_cli(dir, {"scan", dir.file("card.img"), "--sizes", "exact",
                                             "--json", "--report", dir.file("r.xml")});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    std::vector<CarvedItemRecord> items;
    for (const std::string& line : scanned.lines()) {
        const interchange::Json m = interchange::parse_json_line(line);
        if (interchange::string_member(m, "kind") == "CARVED_ITEM") {
            items.push_back(interchange::record_of_json(interchange::member(m, "record")));
            // The runs come after the eight keys.
            EXPECT_LT(line.find("\"source\":"), line.find("\"runs\":[{\"offset\":"));
        }
    }
    ASSERT_EQ(items.size(), laid.videos.size()) << scanned.out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const PlacedVideo& video = laid.videos[i];
        SCOPED_TRACE(video.name);
        const CarvedItemRecord& item = items[i];
        EXPECT_EQ(item.offset_dec, video.start());
        EXPECT_EQ(item.size_bytes, video.bytes.size());
        EXPECT_EQ(item.runs, video.runs);
        EXPECT_EQ(item.status,
                  "Reensamblado (" + std::to_string(video.runs.size()) + " fragmentos)");
    }

    // Recovery writes each file from its pieces, from the scan and from the report.
    for (const bool from_report : {false, true}) {
        SCOPED_TRACE(from_report);
        const std::filesystem::path out = dir.path() / (from_report ? "out2" : "out");
        std::filesystem::create_directory(out);
        const ProgramRun r = from_report
                                 ? run_cli(dir, {"recover", dir.file("card.img"), "--from-report",
                                                 dir.file("r.xml"), "--out", out.string()})
                                 : run_cli(dir, {"recover", dir.file("card.img"), "--out",
                                                 out.string(), "--sizes", "exact"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(read_file((out / recovered_file_name(items[i])).string()),
                      laid.videos[i].bytes)
                << laid.videos[i].name;
        }
    }

    // Header sizes (the default) know nothing of runs.
    const ProgramRun header = run_cli(dir, {"scan", dir.file("card.img"), "--json"});
    EXPECT_EQ(header.out.find("\"runs\""), std::string::npos);
}
