// Hostile arguments and sources on a POSIX system. Where a report may be written: never over
// the source (by any of its names, nor over a part of it), never into what is not a regular
// file, never as a file being recovered; and a full disk says so (links, FIFOs, /dev/null and
// a small file system of its own). A stop signal during a long structure walk.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_test_support.h"
#include "crafted_chains.h"

using namespace reelsift;
using namespace reelsift::test;
namespace fs = std::filesystem;

namespace {

Bytes mp4_header(std::uint32_t mdat_size) {
    return cat({be32(24), ascii("ftypisom"), filled(12, 0), be32(mdat_size), ascii("mdat")});
}

// An image of 3 MB with two MP4 files, one near its start and one in its last MB.
Bytes small_image() {
    Bytes bytes = filled(3000000, 0);
    put(bytes, 4096, mp4_header(1000000));
    put(bytes, 2500000, mp4_header(400000));
    return bytes;
}

std::size_t entries_in(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir, ec)
               ? static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}))
               : 0;
}

} // namespace

// A report path that is the source or part of it is refused before a byte of it changes; so is
// one that is a folder, a FIFO or a device. Both commands, every name of the file.
TEST(ReportGuard, NeverTheSourceNorWhatIsNotAFile) {
    TempDir dir;
    const Bytes image = small_image();
    const std::string source = dir.file("d.img");
    write_file(source, image);
    ASSERT_EQ(::link(source.c_str(), dir.file("hard.img").c_str()), 0);
    fs::create_symlink(source, dir.path() / "soft.img");
    // A split raw image of the same bytes: each part is the source too.
    write_file(dir.file("p.raw"), image);
    ASSERT_EQ(run_program({"split", "-b", "1000000", "-d", "-a", "3", "--numeric-suffixes=1",
                           dir.file("p.raw"), dir.file("p.raw.")})
                  .status,
              0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");

    struct Case {
        std::string source, report, expected;
    };
    const std::string source_text = "es el archivo de origen; el informe no se escribe sobre él";
    const std::vector<Case> cases = {
        {source, source, source_text},
        {source, "./d.img", source_text},
        {source, dir.file("hard.img"), source_text},
        {source, dir.file("soft.img"), source_text},
        {dir.file("p.raw.001"), dir.file("p.raw.001"), source_text},
        {dir.file("p.raw.001"), dir.file("p.raw.003"), "es parte del origen ("},
        {source, dir.file("folder"), "es una carpeta, no un archivo"},
        {source, dir.file("fifo"), "es una tubería (FIFO), no un archivo"},
        {source, "/dev/null", "es un dispositivo, no un archivo"},
    };
    for (const char* command : {"scan", "recover"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(command) + " --report " + c.report);
            std::vector<std::string> args = {command, c.source, "--report", c.report};
            if (std::string(command) == "recover")
                args.insert(args.end(), {"--out", dir.file("out")});
            const ProgramRun r = run_cli(dir, args);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("No se pudo crear el informe: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
            EXPECT_EQ(read_file(source), image);
            EXPECT_EQ(entries_in(dir.path() / "out"), 0u);
        }
    }
    for (const char* part : {"p.raw.001", "p.raw.002", "p.raw.003"})
        EXPECT_EQ(fs::file_size(dir.path() / part), 1000000u) << part;
}

// The report that a recovery reads is not the one it writes.
TEST(ReportGuard, NotTheReportRecoveredFrom) {
    TempDir dir;
    write_file(dir.file("d.img"), small_image());
    const ProgramRun scan = run_cli(dir, {"scan", "d.img", "--report", "r.xml"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const Bytes report = read_file(dir.file("r.xml"));
    const ProgramRun r = run_cli(dir, {"recover", "d.img", "--from-report", "r.xml", "--out",
                                       dir.file("out"), "--report", "./r.xml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("./r.xml: es el informe del que se recupera; el informe no se escribe "
                         "sobre él"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(dir.file("r.xml")), report);
    EXPECT_EQ(entries_in(dir.path() / "out"), 0u);
}

// A report named as one of the files to be recovered would be replaced by it (or the file by
// the report): refused before any file is written.
TEST(ReportGuard, NotAFileBeingRecovered) {
    TempDir dir;
    write_file(dir.file("d.img"), small_image());
    for (const char* name :
         {"recuperado_video_3_0x00002625A0.mp4", "recuperado_video_1_0x0000001000.mp4.part"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const std::string report = (dir.path() / "out" / name).string();
        const ProgramRun r = run_cli(
            dir, {"recover", dir.file("d.img"), "--out", dir.file("out"), "--report", report});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(report + ": es el informe que se está escribiendo"), std::string::npos)
            << r.err;
        EXPECT_EQ(entries_in(dir.path() / "out"), 1u); // the report alone
    }
}

// A disk that fills up while the report or a recovered file is written says so, on a small
// file system of its own (a tmpfs mounted in a mount namespace of the command's own).
TEST(ReportGuard, AFullDiskSaysSo) {
    TempDir dir;
    write_file(dir.file("d.img"), small_image());
    Bytes many = filled(1048576, 0); // 256 items: their report does not fit in 4 KiB
    for (std::size_t at = 0; at < many.size(); at += 4096)
        put(many, at, mp4_header(8));
    write_file(dir.file("many.img"), many);
    fs::create_directory(dir.path() / "small");
    if (run_program({"unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs \"$0\"",
                     dir.file("small")})
            .status != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string small = dir.file("small");
    // The report's head fits in 4 KiB, its items do not; nor does a recovered item.
    const std::vector<Case> cases = {
        {{"scan", "many.img", "--report", small + "/r.xml"},
         small + "/r.xml: no queda espacio en el disco"},
        {{"recover", "d.img", "--out", small + "/out"},
         "Ocurrió una falla al escribir en disco: " + small +
             "/out/recuperado_video_1_0x0000001000.mp4.part: no queda espacio en el disco"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv = {"unshare",
                                         "-m",
                                         "sh",
                                         "-c",
                                         "mount -t tmpfs -o size=4k tmpfs \"$1\" && shift && "
                                         "exec \"$@\"",
                                         "sh",
                                         small};
        const std::vector<std::string> cli = cli_argv(c.args);
        argv.insert(argv.end(), cli.begin(), cli.end());
        const ProgramRun r = run_program(argv, {.cwd = dir.path(), .env = {}});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Input/output error"), std::string::npos) << r.err;
    }
}

// An item that a report holds twice would be written twice under one name, the second copy
// over the first: the recovery is refused before any file is written. Items of one id at
// other offsets are other files, and are all written.
TEST(ReportGuard, AnItemReportedTwiceIsRefused) {
    TempDir dir;
    write_file(dir.file("d.img"), small_image());
    const ProgramRun scan = run_cli(dir, {"scan", "d.img", "--json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    std::vector<std::string> items, others;
    for (const std::string& line : scan.lines())
        (line.find("\"kind\":\"CARVED_ITEM\"") != std::string::npos ? items : others)
            .push_back(line);
    ASSERT_EQ(items.size(), 4u) << scan.out;
    auto report_of = [&](const std::vector<std::string>& lines) {
        std::string text = others.front() + "\n";
        for (const std::string& line : lines)
            text += line + "\n";
        for (std::size_t i = 1; i < others.size(); ++i)
            text += others[i] + "\n";
        write_file(dir.file("r.jsonl"), ascii(text));
    };

    report_of({items[0], items[1], items[1]});
    const ProgramRun twice =
        run_cli(dir, {"recover", "d.img", "--from-report", "r.jsonl", "--out", dir.file("out")});
    EXPECT_EQ(twice.status, 1) << twice.out << twice.err;
    EXPECT_NE(twice.err.find("El elemento 2 en 0x0000001018 está repetido: se escribiría dos "
                             "veces como recuperado_video_2_0x0000001018.mp4"),
              std::string::npos)
        << twice.err;
    EXPECT_EQ(entries_in(dir.path() / "out"), 0u);

    // The same id at another offset: another name.
    std::string moved = items[1];
    const std::size_t id_at = moved.find("\"id\":2,");
    ASSERT_NE(id_at, std::string::npos) << moved;
    moved.replace(id_at, 7, "\"id\":3,");
    report_of({items[0], items[1], items[2], moved});
    const ProgramRun apart =
        run_cli(dir, {"recover", "d.img", "--from-report", "r.jsonl", "--out", dir.file("out")});
    EXPECT_EQ(apart.status, 0) << apart.out << apart.err;
    EXPECT_NE(apart.out.find("Se guardaron correctamente 4 archivo(s)"), std::string::npos)
        << apart.out;
    EXPECT_EQ(entries_in(dir.path() / "out"), 4u);
}

// SIGTERM while one walk runs through a long chain: a Matroska Segment without a Cluster whose
// 512 MiB are two-byte Void elements, one walk of several seconds from the first chunk's header
// on. The walk sees the stop at once, and the scan ends in order with status 143.
TEST(WalkSignals, ATermDuringAWalkEndsTheScanAtOnce) {
    TempDir dir;
    ASSERT_TRUE(crafted::write_void_chain(dir.file("voids.img"), 512));
    RunningProgram cli(cli_argv({"scan", dir.file("voids.img"), "--sizes", "exact", "--json"}));
    std::string first;
    ASSERT_TRUE(cli.next_line(first));
    EXPECT_NE(first.find("Iniciando escaneo en: "), std::string::npos) << first;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto signalled = std::chrono::steady_clock::now();
    cli.signal(SIGTERM);
    std::vector<std::string> rest;
    EXPECT_EQ(cli.finish(rest), 143) << cli.err();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    EXPECT_LT(seconds, 2.5); // the whole walk takes about five seconds here
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.back().rfind("{\"kind\":\"FINISHED\",\"count\":0,", 0), 0u) << rest.back();
}
