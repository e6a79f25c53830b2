// reelsift-cli cases that need a POSIX system: real signals, a path that is not UTF-8, and
// folders that cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "carver/recovery/recovery_copy.h"
#include "cli.h"
#include "cli_test_support.h"

using namespace reelsift;
using namespace reelsift::test;

// A source whose path is not UTF-8 (possible on Linux) still gives valid JSON lines.
TEST(CliScan, JsonForAPathThatIsNotUtf8) {
    TempDir dir;
    const std::string image = dir.file("v\xff\xfe.img");
    write_file(image, cat({filled(100, 0x90), be32(24), ascii("ftypisom"), filled(2000, 0)}));
    const ProgramRun r = run_cli(dir, {"scan", image, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string escaped = dir.file("v") + "\\udcff\\udcfe.img";
    // A slow build may report progress on the way: those lines are left out.
    std::vector<std::string> lines;
    for (const std::string& line : r.lines())
        if (line.rfind("{\"kind\":\"PROGRESS\",", 0) != 0)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_NE(lines[0].find(escaped), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"source\":\"" + escaped + "\"}"), std::string::npos) << lines[1];
    for (const std::string& line : lines)
        EXPECT_EQ(line.find('\xff'), std::string::npos) << line;
}

// Region scans of such a source merge into exactly its whole scan: the path's bytes come back
// from the JSON lines as they were written, not as the UTF-8 of their escapes.
TEST(CliMerge, RegionScansOfAPathThatIsNotUtf8AreTheWholeScan) {
    TempDir dir;
    const std::string image = dir.file("v\xff\xfe \xed\xa0\x80.img");
    ASSERT_EQ(run_cli(dir, {"demo", image}).status, 0);
    const ProgramRun whole = run_cli(dir, {"scan", image, "--json"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    constexpr std::uint64_t grid = 2031616;
    std::vector<std::string> args{"merge"};
    for (const std::string& path : region_outputs(dir, image, {0, grid, 3 * grid, 5 * grid}))
        args.push_back(path);
    const ProgramRun merged = run_cli(dir, args);
    ASSERT_EQ(merged.status, 0) << merged.err;
    const auto lines = untimed_lines(merged);
    EXPECT_EQ(lines, untimed_lines(whole));
    EXPECT_EQ(lines.size(), 16u);
    EXPECT_NE(lines.front().find("\\udcff\\udcfe \\udced\\udca0\\udc80.img"), std::string::npos)
        << lines.front();
    // Another program's reader gives the path's bytes back too, as the README says.
    write_file(dir.file("merged.jsonl"), Bytes(merged.out.begin(), merged.out.end()));
    const ProgramRun python = run_program(
        {"python3", "-c",
         "import json, os, sys\n"
         "lines = [json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
         "paths = {os.fsencode(m['record']['source']) for m in lines if 'record' in m}\n"
         "assert paths == {os.fsencode(sys.argv[2])}, paths\n",
         dir.file("merged.jsonl"), image});
    EXPECT_EQ(python.status, 0) << python.err;
}

// Output that cannot be written is a failure: scan, recover and demo's messages sent to a full
// device end with status 1 and say so on standard error.
TEST(CliOutput, StandardOutputOnAFullDeviceIsAFailure) {
    TempDir dir;
    const std::string image = dir.file("one.img");
    write_file(image, cat({filled(100, 0x90), be32(24), ascii("ftypisom"), filled(2000, 0)}));
    const std::vector<std::vector<std::string>> commands = {
        {"scan", image}, {"scan", image, "--json"}, {"recover", image, "--out", dir.file("out")}};
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full"};
        const std::vector<std::string> cli = cli_argv(args);
        argv.insert(argv.end(), cli.begin(), cli.end());
        const ProgramRun r = run_program(argv, {.cwd = dir.path(), .env = {}});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no se pudo escribir en la salida estándar"), std::string::npos)
            << r.err;
    }
}

// SIGINT and SIGTERM stop a scan through the engine: its last lines still come out (the
// FINISHED line with --json), and the exit status tells which signal it was.
TEST(CliSignals, AScanStopsInOrderAndSaysSo) {
    TempDir dir;
    sparse_image(dir.file("big.img"), 16ULL << 30);
    struct Case {
        int signal;
        bool json;
        int status;
    };
    for (const Case& c : {Case{SIGINT, true, 130}, Case{SIGTERM, false, 143}}) {
        SCOPED_TRACE(c.signal);
        std::vector<std::string> args = {"scan", dir.file("big.img"), "--formats", ".avi"};
        if (c.json)
            args.push_back("--json");
        RunningProgram cli(cli_argv(args));
        std::string first;
        ASSERT_TRUE(cli.next_line(first));
        EXPECT_NE(first.find("Iniciando escaneo en: "), std::string::npos);
        cli.signal(c.signal);
        std::vector<std::string> rest;
        EXPECT_EQ(cli.finish(rest), c.status) << cli.err();
        ASSERT_FALSE(rest.empty());
        const std::string& last = rest.back();
        if (c.json)
            EXPECT_EQ(last.rfind("{\"kind\":\"FINISHED\",\"count\":0,", 0), 0u) << last;
        else
            EXPECT_EQ(last.rfind("Escaneo finalizado: 0 elemento(s), ", 0), 0u) << last;
        // Stopped well before the end of the 16 GiB.
        const auto scanned = last.find(c.json ? "\"scanned_bytes\":" : "analizados");
        EXPECT_NE(scanned, std::string::npos) << last;
        EXPECT_EQ(last.find("17,179,869,184"), std::string::npos) << last;
        EXPECT_EQ(last.find("17179869184"), std::string::npos) << last;
    }
}

// A signal that the caller ignores (a job started in the background by a script) stays
// ignored: the scan goes on at SIGINT, and SIGTERM still stops it in order.
TEST(CliSignals, AnIgnoredSignalStaysIgnored) {
    TempDir dir;
    sparse_image(dir.file("big.img"), 16ULL << 30);
    RunningProgram cli({"sh", "-c", "trap '' INT; exec \"$0\" \"$@\"", REELSIFT_CLI, "scan",
                        dir.file("big.img"), "--formats", ".avi", "--json"});
    std::string first;
    ASSERT_TRUE(cli.next_line(first));
    EXPECT_NE(first.find("Iniciando escaneo en: "), std::string::npos);
    cli.signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(cli.ended());
    cli.signal(SIGTERM);
    std::vector<std::string> rest;
    EXPECT_EQ(cli.finish(rest), 143) << cli.err();
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().rfind("{\"kind\":\"FINISHED\",\"count\":0,", 0), 0u) << rest.back();
}

// A reader that is slow, then stops reading while the scan goes on: the scan waits for it, and
// a SIGINT sent meanwhile still ends the scan in order. Every line comes whole and in order,
// the items numbered from 1 without a gap, and the FINISHED line last counts them all.
TEST(CliSignals, AStoppedReaderStillGetsEveryLineInOrder) {
    TempDir dir;
    // Hundreds of items in each of the first 16 chunks, then zeros to 16 GiB.
    sparse_image(dir.file("big.img"), 16ULL << 30,
                 read_file(ts_flood_image(dir, 32 << 20, 1 << 20)));
    RunningProgram cli(cli_argv({"scan", dir.file("big.img"), "--formats", ".ts", "--json"}));
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 3000 && cli.next_line(line)) {
        lines.push_back(line);
        if (lines.size() % 100 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the pipe fills up
    cli.signal(SIGINT);
    std::vector<std::string> rest;
    EXPECT_EQ(cli.finish(rest), 130) << cli.err();
    lines.insert(lines.end(), rest.begin(), rest.end());
    ASSERT_GT(lines.size(), 3000u);
    EXPECT_EQ(lines.front().rfind("{\"kind\":\"STATUS\",", 0), 0u) << lines.front();
    const std::string item = "{\"kind\":\"CARVED_ITEM\",\"record\":{\"id\":";
    std::int64_t items = 0;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(item, 0) == 0) {
            ASSERT_EQ(lines[i].substr(item.size(), lines[i].find(',', item.size()) - item.size()),
                      std::to_string(++items))
                << i;
            ASSERT_EQ(lines[i].substr(lines[i].size() - 2), "}}") << lines[i];
        } else {
            ASSERT_EQ(lines[i].rfind("{\"kind\":\"PROGRESS\",", 0), 0u) << lines[i];
        }
    }
    EXPECT_GT(items, 2900);
    const std::string& last = lines.back();
    EXPECT_EQ(last.rfind("{\"kind\":\"FINISHED\",\"count\":" + std::to_string(items) + ",", 0), 0u)
        << last;
    EXPECT_EQ(last.find("\"scanned_bytes\":17179869184"), std::string::npos) << last;
}

// A recovery stops after the block in hand: the file stays as "NAME.part" and is named.
TEST(CliSignals, ARecoveryStopsAfterTheCurrentBlock) {
    TempDir dir;
    // An AVI whose header asks for 4 GiB at the start of a 1 GiB image.
    sparse_image(dir.file("big.img"), 1ULL << 30,
                 cat({ascii("RIFF"), le32(0xFFFFFF00u), ascii("AVI LIST")}));
    const auto out = dir.path() / "out";
    const auto final_name = out / "recuperado_video_1_0x0000000000.avi";
    const auto partial = out / "recuperado_video_1_0x0000000000.avi.part";
    RunningProgram cli(
        cli_argv({"recover", dir.file("big.img"), "--out", out.string(), "--formats", ".avi"}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(partial) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(std::filesystem::exists(partial));
    cli.signal(SIGINT);
    std::vector<std::string> rest;
    EXPECT_EQ(cli.finish(rest), 130) << cli.err();
    EXPECT_TRUE(rest.empty()) << rest.front(); // no file was completed
    EXPECT_NE(cli.err().find("Recuperación interrumpida\nEl archivo incompleto se conservó como: " +
                             partial.string() + "\n"),
              std::string::npos)
        << cli.err();
    EXPECT_FALSE(std::filesystem::exists(final_name));
    const auto kept = std::filesystem::file_size(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 1ULL << 30);
    EXPECT_EQ(kept % kRecoveryBlock, 0u); // whole blocks: it stopped between two
}

// The output folder is checked before the scan, which may take an hour: created when missing,
// refused when it is a file or cannot be written, before the source is even looked at.
TEST(CliRecover, TheOutputFolderIsCheckedFirst) {
    TempDir dir;
    ASSERT_EQ(run_cli(dir, {"demo", dir.file("d.img"), "--size-mb", "12"}).status, 0);
    const ProgramRun created =
        run_cli(dir, {"recover", dir.file("d.img"), "--out", dir.file("new/deeper"), "--ids", "1"});
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "new" / "deeper"), {}),
              1);

    write_file(dir.file("a_file"), filled(3, 1));
    std::vector<std::string> refused = {dir.file("a_file"), dir.file("a_file/below")};
    // Root writes through permissions: a read-only mount is the folder it cannot write.
    std::filesystem::create_directory(dir.path() / "ro");
    const bool mounted =
        run_program({"mount", "-t", "tmpfs", "-o", "ro,size=65536", "tmpfs", dir.file("ro")})
            .status == 0;
    if (mounted || (::geteuid() != 0 && ::chmod(dir.file("ro").c_str(), 0500) == 0))
        refused.push_back(dir.file("ro"));
    for (const std::string& out : refused) {
        SCOPED_TRACE(out);
        // The source does not exist: a check made after the scan would report that instead.
        const ProgramRun r = run_cli(dir, {"recover", dir.file("missing.img"), "--out", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("No se puede escribir en la carpeta de destino: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("Error de lectura"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    if (mounted)
        run_program({"umount", dir.file("ro")});
}
