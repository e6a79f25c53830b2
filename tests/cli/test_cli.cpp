// reelsift-cli run as a program, and its argument and output helpers. The cases that need a
// POSIX system are in test_cli_posix.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "carver/recovery/recovery_copy.h"
#include "cli.h"
#include "cli_test_support.h"
#include "clips.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

// Calls the helpers directly, with no child process: id lists, format lists, JSON strings and
// numbers, and the FINISHED message. The cases that run reelsift-cli later on build on the same
// rules, so a failure here points at the helper and not at the scan.
TEST(CliArguments, IdsFormatsAndJsonText) {
    // Ids are kept as ranges, joined where they meet, whatever their length.
    using Ranges = std::vector<cli::IdSet::Range>;
    // The largest id that parses. One more, 9223372036854775808, is in the list of refused texts
    // below.
    constexpr std::int64_t kMax = INT64_MAX;
    struct IdCase {
        const char* text;
        Ranges ranges;
    };
    // Ranges come out sorted and merged whatever the order of the text. In the third case 4
    // touches 1-3 and makes 1-4, 13 touches 9-12 and makes 9-13, and 20-30 stays apart. The cases
    // that end at kMax matter because "the id after the end" does not fit in 64 bits there, so a
    // test for touching ranges must not compute it.
    const IdCase id_cases[] = {
        {"1,4-7", {{1, 1}, {4, 7}}},
        {"3,3,2", {{2, 3}}},
        {"9-12,1-3,4,20-30,13", {{1, 4}, {9, 13}, {20, 30}}},
        {"1-10000000", {{1, 10000000}}},
        {"9223372036854775807-9223372036854775807", {{kMax, kMax}}},
        {"0-9223372036854775807,5", {{0, kMax}}},
    };
    for (const IdCase& c : id_cases)
        EXPECT_EQ(cli::parse_ids(c.text).ranges(), c.ranges) << c.text;
    // In turn: nothing at all, no number, a range that runs backwards, a negative id, a range
    // whose end is no number, and one more than INT64_MAX. Each must be a UsageError, which is how
    // a bad list differs from a list that matches nothing.
    for (const char* bad : {"", "a", "5-2", "1,-3", "2-x", "9223372036854775808"})
        EXPECT_THROW(cli::parse_ids(bad), cli::UsageError) << bad;
    // Ten million ids and one more, held as two ranges. The probes sit on the edges: the last id
    // of the first range, the id just after it, and 0, just before its start.
    const cli::IdSet ids = cli::parse_ids("1-10000000,9223372036854775807");
    EXPECT_TRUE(ids.contains(10000000));
    EXPECT_TRUE(ids.contains(kMax));
    EXPECT_FALSE(ids.contains(10000001));
    EXPECT_FALSE(ids.contains(0));
    // What a scan did not produce of them, as the error names it.
    EXPECT_EQ(ids.without({1, 2, 2, 5, 10000000, kMax}).text(), "3-4, 6-9999999");
    // 1 and 3 are not in the set and change nothing; 2 is taken out whole. The recover test below
    // expects this same text in the program's error output.
    EXPECT_EQ(cli::parse_ids("2,40,97-99").without({1, 2, 3}).text(), "40, 97-99");
    // Names are put in lower case and keep their dot and their order. The empty entry between the
    // two commas is dropped.
    EXPECT_EQ(cli::parse_formats(".MP4,avi,,.ts"),
              (std::vector<std::string>{".mp4", ".avi", ".ts"}));
    // With the empty entries dropped no format is left, and that is an error, not a filter that
    // matches nothing.
    EXPECT_THROW(cli::parse_formats(","), cli::UsageError);
    EXPECT_EQ(interchange::json_string("a\"b\\c\n\x01ñ"), "\"a\\\"b\\\\c\\n\\u0001ñ\"");
    // A whole number held as a double keeps its ".0", so a JSON reader still takes it for a float.
    EXPECT_EQ(interchange::json_number(2.0), "2.0");

    // Bytes that are not UTF-8 become lone surrogates \udcXX, one per byte, as Python's
    // file-system decoding writes them; well-formed sequences stay as they are.
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"/img/\xff.img", "\"/img/\\udcff.img\""},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x80\""},
        {"a\xe2\x82", "\"a\\udce2\\udc82\""},                     // truncated at the end
        {"\xe2\x82Z", "\"\\udce2\\udc82Z\""},                     // truncated before an ASCII byte
        {"\xc0\xaf", "\"\\udcc0\\udcaf\""},                       // overlong "/"
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\""},            // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\""}, // beyond U+10FFFF
        {"\x80\xc3\xa9", "\"\\udc80\xc3\xa9\""},                  // a stray continuation byte
    };
    for (const Case& c : cases)
        EXPECT_EQ(interchange::json_string(c.text), c.json) << c.json;

    // FINISHED has a fourth key only when sectors could not be read.
    FinishRecord finish;
    finish.count = 2;
    finish.elapsed = 1.5;
    finish.scanned_bytes = 4096;
    EXPECT_EQ(interchange::message_json(WorkerMessage::finished(finish)),
              "{\"kind\":\"FINISHED\",\"count\":2,\"elapsed\":1.5,\"scanned_bytes\":4096}");
    // With the count of unreadable bytes set, the key goes last, so the first keys keep their
    // places for a reader that knows only those.
    finish.unreadable_bytes = 512;
    EXPECT_EQ(interchange::message_json(WorkerMessage::finished(finish)),
              "{\"kind\":\"FINISHED\",\"count\":2,\"elapsed\":1.5,\"scanned_bytes\":4096,"
              "\"unreadable_bytes\":512}");
}

// Checks the JSON lines of one known image from STATUS to FINISHED. The full texts of STATUS and
// of the first item are compared, so a change in key order or number format shows up here.
TEST(CliScan, DemoImageAsJsonLines) {
    TempDir dir;
    // With no path given, demo writes demo_disk_test.img into the working directory, which run_cli
    // sets to the temporary folder.
    ProgramRun demo = run_cli(dir, {"demo"});
    ASSERT_EQ(demo.status, 0) << demo.err;
    const std::string image = dir.file("demo_disk_test.img");
    // 15 MiB: 15 * 1048576.
    EXPECT_EQ(std::filesystem::file_size(image), 15728640u);

    const ProgramRun scanned = run_cli(dir, {"scan", image, "--json"});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    const auto lines = scanned.lines();
    // One STATUS, 14 items and one FINISHED make 16; PROGRESS lines may add to that, hence "at
    // least". It is an ASSERT because lines[1] and lines.back() are read below.
    ASSERT_GE(lines.size(), 16u);
    // 15728640 / 2^30 is about 0.0146, which is printed as 0.01 GB; source_size carries the exact
    // number.
    EXPECT_EQ(lines.front(), "{\"kind\":\"STATUS\",\"text\":" +
                                 interchange::json_string("Iniciando escaneo en: " + image +
                                                          " (0.01 GB total)...") +
                                 ",\"source_size\":15728640}");
    // The first item must follow STATUS directly, with no PROGRESS line between. Its offset
    // 1048576 is 0x100000, padded to ten hexadecimal digits.
    EXPECT_EQ(
        lines[1],
        "{\"kind\":\"CARVED_ITEM\",\"record\":{\"id\":1,\"ext\":\".mp4\",\"offset_dec\":1048576,"
        "\"offset_hex\":\"0x0000100000\",\"size_bytes\":24,\"size_str\":\"0.00 MB (24 B)\","
        "\"status\":\"Detectado\",\"source\":" +
            interchange::json_string(image) + "}}");
    int items = 0;
    for (const auto& l : lines)
        items += l.find("\"kind\":\"CARVED_ITEM\"") != std::string::npos;
    EXPECT_EQ(items, 14);
    // Only the start is compared, because the elapsed time differs from run to run; the part after
    // the time is checked separately.
    EXPECT_EQ(lines.back().rfind("{\"kind\":\"FINISHED\",\"count\":14,\"elapsed\":", 0), 0u)
        << lines.back();
    EXPECT_NE(lines.back().find("\"scanned_bytes\":15728640}"), std::string::npos);
    EXPECT_TRUE(scanned.err.empty()) << scanned.err; // not a terminal: no progress line
}

// The three exit statuses side by side: 0 for a scan that ran, 1 for a source that cannot be read,
// 2 for a command line that makes no sense.
TEST(CliScan, TableFormatsAndFailures) {
    TempDir dir;
    ASSERT_EQ(run_cli(dir, {"demo", dir.file("d.img"), "--size-mb", "12"}).status, 0);
    const ProgramRun table = run_cli(dir, {"scan", dir.file("d.img"), "--formats", ".wmv,.flv"});
    ASSERT_EQ(table.status, 0) << table.err;
    const auto lines = table.lines();
    // The status text, the table header, two rows and the closing line. The rows are at 2 and 3,
    // in the order of their offsets.
    ASSERT_EQ(lines.size(), 5u) << table.out;
    EXPECT_NE(lines[2].find(".WMV"), std::string::npos);
    EXPECT_NE(lines[2].find("0x0000700000"), std::string::npos);
    EXPECT_NE(lines[2].find("0.00 MB (5,000 B)"), std::string::npos);
    EXPECT_NE(lines[3].find(".FLV"), std::string::npos);
    // The time cannot be known beforehand, so it is copied from the line itself. The search
    // backwards starts at size - 3 and so passes over a space in front of a one-letter unit; it
    // stops at the space before the number. What is really compared is the text up to the time.
    EXPECT_EQ(lines[4], "Escaneo finalizado: 2 elemento(s), 12,582,912 B analizados en " +
                            lines[4].substr(lines[4].rfind(' ', lines[4].size() - 3) + 1));

    // The arguments are well formed here, so the failure comes from opening the source: status 1,
    // and the message names the path.
    const ProgramRun missing = run_cli(dir, {"scan", dir.file("nope.img")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error de lectura en disco/unidad (" + dir.file("nope.img") + ")"),
              std::string::npos)
        << missing.err;

    // The arguments must be refused before the source is opened: "x" does not exist in the folder,
    // yet the status is 2 and not the 1 of a missing file. The first list is typed out so that the
    // compiler can deduce the type of the others.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                                {"scan"},
                                                {"scan", "a", "b"},
                                                {"frobnicate"},
                                                {"scan", "x", "--bogus"},
                                                {"scan", "x", "--sizes", "full"},
                                                {"recover", dir.file("d.img")},
                                                {"demo", "--size-mb", "many"},
                                                {"recover", "x", "--out", "y", "--ids", "3-1"}}) {
        const ProgramRun r = run_cli(dir, bad);
        // The empty command line has no first word to print.
        EXPECT_EQ(r.status, 2) << (bad.empty() ? "" : bad[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

// Recovers by id from the demo image and compares the files with the image's own bytes, then
// covers ids that were not found and a file that cannot be created.
TEST(CliRecover, WritesTheChosenItems) {
    TempDir dir;
    ASSERT_EQ(run_cli(dir, {"demo"}).status, 0);
    const std::string image = dir.file("demo_disk_test.img");
    std::filesystem::create_directory(dir.path() / "out");
    const ProgramRun r =
        run_cli(dir, {"recover", image, "--out", dir.file("out"), "--ids", "1,5-6"});
    ASSERT_EQ(r.status, 0) << r.err;
    const test::Bytes source = read_file(image);
    struct File {
        std::string name;
        std::size_t offset, size;
    };
    // File names are made of the id and the offset in ten hexadecimal digits. The sizes add up to
    // 24 + 5000 + 5242889 = 5247913 bytes, which is the 5.00 MB of the message checked below.
    for (const File& f : {File{"recuperado_video_1_0x0000100000.mp4", 0x100000, 24},
                          File{"recuperado_video_5_0x0000700000.wmv", 0x700000, 5000},
                          File{"recuperado_video_6_0x0000900000.flv", 0x900000, 5242889}}) {
        const test::Bytes got = read_file((dir.path() / "out" / f.name).string());
        // The size must be right before the bytes are compared, since std::equal reads as many
        // bytes of the source as the recovered file has.
        ASSERT_EQ(got.size(), f.size) << f.name;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + std::ptrdiff_t(f.offset)))
            << f.name;
    }
    // Exactly three entries: no file for another id, and nothing temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "out"), {}), 3);
    EXPECT_NE(
        r.out.find("Se guardaron correctamente 3 archivo(s) (5.00 MB) en: " + dir.file("out")),
        std::string::npos)
        << r.out;

    // Ids that the scan did not produce are named, and the exit status says so; the others
    // are still written.
    const ProgramRun some =
        run_cli(dir, {"recover", image, "--out", dir.file("out2"), "--ids", "2,40,97-99"});
    EXPECT_EQ(some.status, 1);
    // The test never makes out2, so recover has to create the folder as well as the file. Item 2
    // starts 16 bytes after item 1, inside its 24 bytes; overlapping items are recovered on their
    // own.
    EXPECT_TRUE(
        std::filesystem::exists(dir.path() / "out2" / "recuperado_video_2_0x0000100010.mp4"))
        << some.err;
    EXPECT_NE(some.err.find("Elementos no encontrados en el escaneo: 40, 97-99\n"),
              std::string::npos)
        << some.err;

    // A name that exists as a folder cannot be created: an error, exit 1.
    std::filesystem::create_directory(dir.path() / "out" / "recuperado_video_2_0x0000100010.mp4");
    const ProgramRun fail =
        run_cli(dir, {"recover", image, "--out", dir.file("out"), "--ids", "2"});
    EXPECT_EQ(fail.status, 1);
    // Only the start of the message is compared, because the reason after it depends on the
    // system.
    EXPECT_NE(fail.err.find("Ocurrió una falla al escribir en disco: "), std::string::npos)
        << fail.err;
}

// The scan's output is built in a buffer with its own number formatting; its bytes are those
// of the straightforward formatting (message_json, table_row), message by message, on the
// demo image with an MPEG-TS clip after it (hundreds of items in one chunk), on a source path
// that needs escaping, and in the CLI's whole standard output.
TEST(CliScan, BufferedOutputHasTheBytesOfTheStraightforwardFormatting) {
    TempDir dir;
    ASSERT_EQ(run_cli(dir, {"demo", dir.file("demo.img")}).status, 0);
    const Bytes ts =
        make_clip(dir.path() / "clip.ts", testsrc(160, 120, 2) + " -an -c:v mpeg2video -f mpegts");
    // The quotes, the backslash and the ñ end up in STATUS and in the source of the items, so the
    // buffered writer has to escape the path just as json_string does.
    const std::string image = dir.file("demo \"and\" clip\\ñ.img");
    {
        Bytes bytes = read_file(dir.file("demo.img"));
        bytes.insert(bytes.end(), ts.begin(), ts.end());
        write_file(image, bytes);
    }
    // The scan made inside the test is the reference; the program's output is compared with its
    // messages further down.
    const ScanLog log = reelsift::test::scan(image, sorted_keys());
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
    // The demo image alone gives 14 items, so more than 100 shows that those of the clip were
    // found.
    ASSERT_GT(log.items().size(), 100u);

    // A scan posts compact items; the same items as whole records, and items with the
    // extreme numbers, give the same bytes.
    std::vector<WorkerMessage> messages = log.messages;
    // CompactItem takes pointers to its texts. They come from intern_text and are held by
    // reference; the address of a temporary string would dangle once the statement ended.
    const std::string& odd_ext = intern_text(".ts");
    const std::string& odd_source = intern_text("C:\\ruta \"rara\"\t\xff.img");
    // UINT64_MAX is the longest number in decimal and in hexadecimal. 0xFFFFFFFFFF just fills the
    // ten digits of a padded offset and 0x10000000000 needs eleven. 2^53 + 1 has no exact double,
    // so exact byte counts must not pass through one. The id -7 covers the sign.
    for (const auto& [id, offset, size] :
         std::vector<std::tuple<std::int64_t, std::uint64_t, std::uint64_t>>{
             {99999999, UINT64_MAX, UINT64_MAX},
             {123456789012, 0xFFFFFFFFFFULL, (1ULL << 53) + 1},
             {-7, 0x10000000000ULL, 0},
             {1, 131072, 131072}})
        messages.push_back(WorkerMessage::carved_item(
            CompactItem{id, offset, size, &odd_ext, &intern_text("Truncado"), &odd_source}));
    // Numbers of every length in decimal and in hexadecimal, at both ends of each length.
    std::vector<std::uint64_t> numbers;
    // Gives 9 and 10, 99 and 100, and so on up to 10^19, which has 20 digits and still fits in 64
    // bits. One more round would overflow.
    for (int digits = 1; digits < 20; ++digits) {
        std::uint64_t ten = 1;
        for (int i = 0; i < digits; ++i)
            ten *= 10;
        numbers.insert(numbers.end(), {ten - 1, ten});
    }
    // Gives 0xf and 0x10, 0xff and 0x100, and so on up to 2^60. It stops at 15 because a shift by
    // 64 bits is undefined.
    for (int digits = 1; digits < 16; ++digits)
        numbers.insert(numbers.end(), {(1ULL << (4 * digits)) - 1, 1ULL << (4 * digits)});
    // Halving keeps the id within a signed 64-bit number: 10^19 itself is larger than INT64_MAX,
    // its half is not.
    for (const std::uint64_t n : numbers)
        messages.push_back(WorkerMessage::carved_item(
            CompactItem{static_cast<std::int64_t>(n >> 1), n, n, &odd_ext, &odd_ext, &odd_source}));
    // Ids that count on from the one before, across every carry to a longer number.
    for (std::int64_t id : {8LL, 98LL, 998LL, 999998LL, 99999998LL, 999999999998LL,
                            static_cast<long long>(INT64_MAX - 3)})
        for (int i = 0; i < 3; ++i, ++id)
            messages.push_back(WorkerMessage::carved_item(
                CompactItem{id, 512, 512, &odd_ext, &odd_ext, &odd_source}));
    // Each writer takes the whole run of messages, so whatever it keeps from one message to the
    // next is tested too. Compact items and whole records go to separate writers; mixed in one, a
    // difference between the two paths could not be told apart.
    interchange::JsonLinesWriter json, whole;
    cli::ScanTable table;
    std::string json_out, table_out, whole_out, json_expected, table_expected = cli::table_header();
    for (const WorkerMessage& m : messages) {
        json.append(json_out, m);
        json_expected += interchange::message_json(m) + "\n";
        if (m.kind == MessageKind::CARVED_ITEM) {
            // Makes sure that the compact path is what gets tested. If the items were whole
            // records already, json and whole would be given the same thing and agree for nothing.
            ASSERT_NE(m.compact_item(), nullptr);
            table.append_row(table_out, m);
            table_expected += cli::table_row(m.item());
            // item() builds the full record from the compact one, and wrapping it again sends it
            // down the other path of the writer.
            whole.append(whole_out, WorkerMessage::carved_item(m.item()));
        } else {
            whole.append(whole_out, m);
        }
    }
    EXPECT_EQ(json_out, json_expected);
    EXPECT_EQ(whole_out, json_expected);
    EXPECT_EQ(table_out, table_expected);
    // Started again from the header: the loop above also added rows for the made-up items, which
    // the program never prints.
    table_expected = cli::table_header();
    for (const WorkerMessage& m : log.messages)
        if (m.kind == MessageKind::CARVED_ITEM)
            table_expected += cli::table_row(m.item());

    // The CLI itself: the same items and texts, whatever the batches were.
    const ProgramRun run = run_cli(dir, {"scan", image, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // PROGRESS and FINISHED are left out because they depend on timing; STATUS and the items must
    // match in text and in order.
    std::string items_expected, items_printed;
    for (const WorkerMessage& m : log.messages)
        if (m.kind == MessageKind::CARVED_ITEM || m.kind == MessageKind::STATUS)
            items_expected += interchange::message_json(m) + "\n";
    for (const std::string& line : run.lines())
        if (line.rfind("{\"kind\":\"CARVED_ITEM\"", 0) == 0 ||
            line.rfind("{\"kind\":\"STATUS\"", 0) == 0)
            items_printed += line + "\n";
    EXPECT_EQ(items_printed, items_expected);

    const ProgramRun rows = run_cli(dir, {"scan", image});
    ASSERT_EQ(rows.status, 0) << rows.err;
    // Without --json the program prints the text of STATUS as a plain line before the table.
    const std::string status = log.messages.front().text() + "\n";
    // Asks whether the output starts with the expected table. A failure prints only the first 400
    // characters, as the table has hundreds of rows.
    ASSERT_EQ(rows.out.rfind(status + table_expected, 0), 0u) << rows.out.substr(0, 400);
    // The closing line must follow the last row directly, so no extra row can hide between them.
    // Its time is not compared.
    EXPECT_EQ(
        rows.out.substr(status.size() + table_expected.size())
            .rfind("Escaneo finalizado: " + std::to_string(log.items().size()) + " elemento(s), ",
                   0),
        0u);
}

TEST(CliArguments, HelpIsMadeFromTheDeclaredOptions) {
    TempDir dir;
    const ProgramRun help = run_cli(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("reelsift-cli: ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("usage: reelsift-cli"), std::string::npos) << help.out;
    // The line break, the indent and the space after the name make sure that the command has its
    // own entry in the list; the word inside another command's description would not do.
    for (const char* command : {"scan", "recover", "merge", "verify", "demo", "thumbnail"})
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> shown;
    };
    // In the second case recover has no --out, which is otherwise a usage error with status 2. A
    // request for help comes first and gives 0.
    const Case cases[] = {
        {{"scan", "--help"},
         {"usage: reelsift-cli scan [OPTIONS] SOURCE", "--formats", "--sizes", "--json", "--report",
          "--offset", "--length"}},
        {{"recover", "x", "-h"},
         {"usage: reelsift-cli recover", "--out DIR", "--ids", "--from-report"}},
        {{"merge", "--help"}, {"usage: reelsift-cli merge [OPTIONS] OUT.jsonl", "--offset"}},
        {{"thumbnail", "--help"}, {"SOURCE OFFSET EXT OUT.png", "--size WxH"}},
        {{"help"}, {"usage: reelsift-cli [OPTIONS] SUBCOMMAND"}},
    };
    for (const Case& c : cases) {
        const ProgramRun run = run_cli(dir, c.words);
        EXPECT_EQ(run.status, 0) << c.words[0];
        for (const std::string& text : c.shown)
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    }
    // A usage error prints the command's usage; -- ends the options, so a source may be named
    // like one.
    const ProgramRun bad = run_cli(dir, {"scan", "--json", "--bogus", "x"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("reelsift-cli: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find("--bogus"), std::string::npos) << bad.err;
    // The usage shown is that of scan and not the general one, so the command was recognised
    // before its option was refused.
    EXPECT_NE(bad.err.find("usage: reelsift-cli scan"), std::string::npos) << bad.err;
    // Makes an image whose name is "--json". In the next call the first --json is the option and
    // the one after -- is the source.
    ASSERT_EQ(run_cli(dir, {"demo", "--", "--json"}).status, 0);
    const ProgramRun named = run_cli(dir, {"scan", "--json", "--", "--json"});
    EXPECT_EQ(named.status, 0) << named.err;
    // One STATUS, 14 items and one FINISHED, with the PROGRESS lines taken out by untimed_lines.
    EXPECT_EQ(untimed_lines(named).size(), 16u) << named.out;
    // An option given twice takes its last value, as it always has.
    const ProgramRun twice =
        run_cli(dir, {"scan", "--json", "--formats", ".avi", "--formats=.mp4", "--", "--json"});
    EXPECT_EQ(untimed_lines(twice),
              untimed_lines(run_cli(dir, {"scan", "--json", "--formats", ".mp4", "--", "--json"})));
    // Two scans that found nothing would also be equal, so the output must hold at least one .mp4
    // item.
    EXPECT_NE(twice.out.find("\"ext\":\".mp4\""), std::string::npos) << twice.out;
}

// merge refuses regions that do not make the whole source, or the span asked for, and names
// what is missing; outputs written before the STATUS carried numbers are still merged.
TEST(CliMerge, RegionsMustCoverTheSourceOrTheSpanAskedFor) {
    TempDir dir;
    const std::string image = dir.file("d.img");
    ASSERT_EQ(run_cli(dir, {"demo", image}).status, 0);
    // Eight starts are needed: the last one, 7 * 2031616 = 14221312, leaves a shorter region of
    // 1507328 bytes up to the end of the image at 15728640.
    constexpr std::uint64_t grid = 2031616;
    std::vector<std::uint64_t> starts;
    for (std::uint64_t i = 0; i < 8; ++i)
        starts.push_back(i * grid);
    const std::vector<std::string> regions = region_outputs(dir, image, starts);
    const ProgramRun whole = run_cli(dir, {"scan", image, "--json"});
    // Runs merge with the options first and the region files after them, in the order given.
    auto merge = [&](std::vector<std::string> paths, std::vector<std::string> options = {}) {
        std::vector<std::string> args{"merge"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), paths.begin(), paths.end());
        return run_cli(dir, args);
    };
    // Everything but the time must match the scan of the whole image, ids and count included. The
    // cases below take regions away from a set that is known to merge.
    ASSERT_EQ(untimed_lines(merge(regions)), untimed_lines(whole));

    struct Partial {
        std::vector<std::string> paths;
        std::string missing;
    };
    // Without the later regions the gap runs from the end of the last one given: 2031616 after one
    // region, 14221312 after seven. Without the first, the gap is at the front, and the end of
    // "the one before" is 0.
    const Partial partials[] = {
        {{regions[0]}, "faltan los bytes desde el byte 2031616 hasta el 15728640"},
        {std::vector<std::string>(regions.begin(), regions.end() - 1),
         "faltan los bytes desde el byte 14221312 hasta el 15728640"},
        {std::vector<std::string>(regions.begin() + 1, regions.end()),
         "la región empieza en el byte 2031616 y la anterior termina en el 0"},
    };
    for (const Partial& p : partials) {
        const ProgramRun run = merge(p.paths);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(p.missing), std::string::npos) << run.err;
        // Nothing may reach standard output, so a script cannot take a partial merge for a full
        // one.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_NE(merge({regions[0]}).err.find("las regiones no cubren el origen"), std::string::npos);

    // A span asked for: the regions must make exactly it, and the output says so.
    const std::vector<std::string> span{"--offset", std::to_string(grid), "--length",
                                        std::to_string(3 * grid)};
    // The span starts at 2031616 and is 3 * 2031616 = 6094848 bytes long, so it ends at 8126464.
    // Regions 1 to 3 fill it exactly.
    const ProgramRun part = merge({regions[1], regions[2], regions[3]}, span);
    ASSERT_EQ(part.status, 0) << part.err;
    std::vector<std::string> scan_args{"scan", image, "--json"};
    scan_args.insert(scan_args.end(), span.begin(), span.end());
    const auto expected = untimed_lines(run_cli(dir, scan_args));
    auto got = untimed_lines(part);
    EXPECT_EQ(got.front(), expected.front());
    // The pair is the start and the end of the span, not its start and length.
    EXPECT_NE(got.front().find("\"region\":[2031616,8126464]"), std::string::npos) << got.front();
    EXPECT_EQ(got.size(), expected.size());
    // Regions 1 and 2 end at 3 * 2031616 = 6094848, which is where the message says that the gap
    // begins.
    const ProgramRun short_span = merge({regions[1], regions[2]}, span);
    EXPECT_EQ(short_span.status, 1);
    EXPECT_NE(short_span.err.find("las regiones no cubren el tramo pedido (desde el byte 2031616 "
                                  "hasta el 8126464): faltan los bytes desde el byte 6094848 "
                                  "hasta el 8126464"),
              std::string::npos)
        << short_span.err;
    // Region 4 starts where the span ends. Too much is refused like too little.
    const ProgramRun past_span = merge({regions[1], regions[2], regions[3], regions[4]}, span);
    EXPECT_EQ(past_span.status, 1);
    EXPECT_NE(past_span.err.find("pasa del final del tramo pedido"), std::string::npos)
        << past_span.err;

    // Outputs of a version whose STATUS had only its text: read as before, from the text.
    std::vector<std::string> old;
    // Cuts the numbers out of each STATUS: from source_size up to the brace that closes the
    // object, so a region key after it goes too. STATUS is the first line, so the first match is
    // the right one, and the later lines stay as they were.
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const Bytes bytes = read_file(regions[i]);
        std::string text(bytes.begin(), bytes.end());
        const auto from = text.find(",\"source_size\":");
        text.erase(from, text.find('}', from) - from);
        old.push_back(dir.file("old" + std::to_string(i) + ".jsonl"));
        write_file(old.back(), Bytes(text.begin(), text.end()));
    }
    const ProgramRun old_whole = merge(old);
    ASSERT_EQ(old_whole.status, 0) << old_whole.err;
    got = untimed_lines(old_whole);
    const auto whole_lines = untimed_lines(whole);
    // Numbers that were not in the inputs are not made up in the output: the merged STATUS has the
    // text alone, while the other lines equal those of the whole scan.
    EXPECT_EQ(got.front(),
              whole_lines.front().substr(0, whole_lines.front().find(",\"source_size\"")) + "}");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              std::vector<std::string>(whole_lines.begin() + 1, whole_lines.end()));
    // Regions 2 to 7 are missing, and that must be noticed from the text alone.
    const ProgramRun old_partial = merge({old[0], old[1]});
    EXPECT_EQ(old_partial.status, 1);
    // A region start in the text that is no 64-bit number is refused, and says so.
    const std::string bad_start =
        "{\"kind\":\"STATUS\",\"text\":\"Iniciando escaneo en: d.img (0.01 GB total), región "
        "desde el byte 99999999999999999999999...\"}\n"
        "{\"kind\":\"FINISHED\",\"count\":0,\"elapsed\":0.1,\"scanned_bytes\":0}\n";
    write_file(dir.file("bad.jsonl"), Bytes(bad_start.begin(), bad_start.end()));
    const ProgramRun bad = merge({dir.file("bad.jsonl")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("línea 1: la región del texto de STATUS está fuera de rango"),
              std::string::npos)
        << bad.err;
}

// Ids of a report that are negative or out of range refuse the report and name the field.
TEST(CliRecover, AReportWithIdsOutOfRangeIsRefused) {
    // Takes a good report line, swaps in one bad id at a time and expects recover to stop with an
    // error about that field. The XML report gets one case of its own, for the offset.
    TempDir dir;
    const std::string image = dir.file("d.img");
    ASSERT_EQ(run_cli(dir, {"demo", image}).status, 0);
    const std::string line = run_cli(dir, {"scan", image, "--json"}).lines().at(1);
    ASSERT_EQ(line.find("\"id\":1,"), line.find("\"id\":"));
    struct Case {
        std::string id, message;
    };
    // The first number is -(2^64 - 1), which would wrap round to the valid id 1 if it were read as
    // unsigned. The next two lie on either side of INT64_MIN; the one that still fits is printed
    // exactly, while the first is printed as a double. 0 is refused because ids start at 1.
    const Case cases[] = {
        {"-18446744073709551615", "línea 1: el campo \"id\" es negativo: -1.8446744073709552e+19"},
        {"-9223372036854775809", "el campo \"id\" es negativo"},
        {"-9223372036854775808", "el campo \"id\" es negativo: -9223372036854775808"},
        {"0", "el campo \"id\" está fuera de rango"},
        {"99999999999999999999", "el campo \"id\" no es un número entero de 64 bits"},
    };
    for (const Case& c : cases) {
        // The key with its quotes and colon is five characters long: + 5 keeps it, and + 6 skips
        // the digit 1 and goes on at the comma.
        const std::string bad = line.substr(0, line.find("\"id\":1,") + 5) + c.id +
                                line.substr(line.find("\"id\":1,") + 6);
        write_file(dir.file("bad.jsonl"), Bytes(bad.begin(), bad.end()));
        const ProgramRun run = run_cli(dir, {"recover", image, "--from-report",
                                             dir.file("bad.jsonl"), "--out", dir.file("o")});
        EXPECT_EQ(run.status, 1) << c.id;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // The error must be the program's own words. The text of the exception that std::stoull
        // throws is often just the function's name, which tells a user nothing.
        EXPECT_EQ(run.err.find("stoull"), std::string::npos) << run.err;
    }
    // The offset is 2^64, one more than the largest that fits. The id, the extension and the size
    // are valid, so the offset alone is the reason for refusing.
    const std::string xml =
        std::string("<dfxml xmlns=\"http://www.forensicswiki.org/wiki/Category:Digital_Forensics_"
                    "XML\" xmlns:reelsift=\"urn:reelsift:dfxml\"><fileobject><byte_runs><byte_run "
                    "img_offset=\"18446744073709551616\"/></byte_runs><reelsift:item id=\"1\" "
                    "ext=\".mp4\" size_bytes=\"24\"/></fileobject></dfxml>");
    write_file(dir.file("bad.xml"), Bytes(xml.begin(), xml.end()));
    const ProgramRun run = run_cli(
        dir, {"recover", image, "--from-report", dir.file("bad.xml"), "--out", dir.file("o")});
    EXPECT_EQ(run.status, 1);
    // The value is quoted as it was written, since no 64-bit number could hold it.
    EXPECT_NE(run.err.find("el campo img_offset está fuera de rango: '18446744073709551616'"),
              std::string::npos)
        << run.err;
}

// Exact sizes from the command line: a small MP4 with its index last, at an odd offset, is one
// item of its whole length, and recovery writes exactly that.
TEST(CliSizes, ExactScanAndRecovery) {
    TempDir dir;
    // The boxes add up: ftyp is 24 bytes, mdat 8 + 1000 = 1008, and moov 8 + 200 = 208 with mvhd
    // inside it, in all 1240. With moov last, the size is right only if the scan steps over mdat
    // to reach it.
    const test::Bytes mp4 = cat({be32(24), ascii("ftypisom"), filled(12, 0), be32(1008),
                                 ascii("mdat"), filled(1000, 0x11), be32(208), ascii("moov"),
                                 be32(200), ascii("mvhd"), filled(192, 0x22)});
    test::Bytes image = filled(9001, 0x90);
    image.insert(image.end(), mp4.begin(), mp4.end());
    // Filler after the clip keeps its end away from the end of the image, so the length can come
    // only from the boxes.
    image.resize(image.size() + 5000, 0x90);
    write_file(dir.file("i.img"), image);

    const ProgramRun scanned =
        run_cli(dir, {"scan", dir.file("i.img"), "--sizes", "exact", "--json"});
    ASSERT_EQ(scanned.status, 0) << scanned.err;
    const auto lines = scanned.lines();
    // STATUS, one item and FINISHED. A second item, found inside the clip or in the filler, would
    // make a fourth line.
    ASSERT_EQ(lines.size(), 3u) << scanned.out;
    EXPECT_NE(lines[1].find("\"offset_dec\":9001,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"size_bytes\":1240,"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"status\":\"Completo\""), std::string::npos) << lines[1];

    const ProgramRun table = run_cli(dir, {"scan", dir.file("i.img"), "--sizes", "exact"});
    // The line break in the text makes the status the last thing in the row, with no spaces after
    // it.
    EXPECT_NE(table.out.find("0.00 MB (1,240 B)  Completo\n"), std::string::npos) << table.out;

    std::filesystem::create_directory(dir.path() / "out");
    const ProgramRun r =
        run_cli(dir, {"recover", dir.file("i.img"), "--out", dir.file("out"), "--sizes", "exact"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 0x2329 is 9001, the length of the filler before the clip. Comparing whole contents checks
    // the start and the length at once.
    EXPECT_EQ(read_file((dir.path() / "out" / "recuperado_video_1_0x0000002329.mp4").string()),
              mp4);
}

namespace {

// 16 MiB with an MPEG-TS clip every MiB (about 6,000 items in eight chunks) and its scan.
struct Flood {
    // The order of the members matters: they are initialised as declared, and image needs dir, as
    // log needs image. The folder also goes last, so the image exists as long as the object does.
    TempDir dir;
    std::string image = ts_flood_image(dir, 16 << 20, 1 << 20);
    ScanLog log = reelsift::test::scan(image, sorted_keys());
};

// The messages of a scan of a flood of items, as its workers post them: a STATUS, compact items
// with PROGRESS between them (and an item that is a whole record), and the FINISHED.
std::vector<WorkerMessage> flood_messages(std::int64_t items) {
    const std::string& ext = intern_text(".ts");
    const std::string& status = intern_text("Detectado");
    const std::string& source = intern_text("/datos/imagen \"n\u00ba 1\".img");
    std::vector<WorkerMessage> out{WorkerMessage::status("Iniciando escaneo")};
    for (std::int64_t id = 1; id <= items; ++id) {
        // Each seventh id is moved up by 2^40, so its offset needs eleven hexadecimal digits while
        // its neighbours are padded to ten. The width changes back and forth, and offsets go down
        // as well as up.
        const auto offset = static_cast<std::uint64_t>(id) * 188 + (id % 7 == 0 ? 1ULL << 40 : 0);
        out.push_back(WorkerMessage::carved_item(CompactItem{
            id, offset, 15728640 + static_cast<std::uint64_t>(id % 3), &ext, &status, &source}));
        if (id % 5000 == 0) {
            ProgressRecord p;
            p.current_offset = offset;
            p.count = id;
            out.push_back(WorkerMessage::progress(p));
        }
    }
    // A whole record after the compact items, so a batch can hold both kinds. Its id goes on from
    // the last one, which makes the count in FINISHED items + 1.
    out.push_back(WorkerMessage::carved_item(record_at(source, items + 1, 4096, 99, ".mpg")));
    FinishRecord finish;
    finish.count = items + 1;
    out.push_back(WorkerMessage::finished(finish));
    return out;
}

// The reference for the tests on threads: message_json on one thread, one line after another.
std::string json_lines(const std::vector<WorkerMessage>& messages) {
    std::string out;
    for (const WorkerMessage& m : messages)
        out += interchange::message_json(m) + "\n";
    return out;
}

// `messages` cut into batches of the sizes in `sizes`, taken in turn.
std::vector<std::vector<WorkerMessage>> batches_of(const std::vector<WorkerMessage>& messages,
                                                   const std::vector<std::size_t>& sizes) {
    std::vector<std::vector<WorkerMessage>> out;
    // A size of 0 gives an empty batch and leaves `at` where it was, so at least one size must be
    // above 0 or the loop never ends. The last batch is cut to what is left.
    for (std::size_t at = 0, i = 0; at < messages.size(); ++i) {
        const std::size_t n = std::min(messages.size() - at, sizes[i % sizes.size()]);
        out.emplace_back(messages.begin() + std::ptrdiff_t(at),
                         messages.begin() + std::ptrdiff_t(at + n));
        at += n;
    }
    return out;
}

} // namespace

// Lines made on threads: whatever the number of threads and the sizes of the batches (a
// chunk's items, a few, none), the bytes of message_json line by line, in the batches' order.
TEST(CliParallelOutput, LinesComeInTheOrderOfTheirBatches) {
    const std::vector<WorkerMessage> messages = flood_messages(20000);
    const std::string expected = json_lines(messages);
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        std::string written;
        cli::ParallelJsonOutput lines(
            threads, [&](std::string_view text) { written += text; }, 3);
        // The 20000 items make 20007 messages: STATUS, four PROGRESS, the whole record and
        // FINISHED come on top. The first five batches take 0 + 1 + 17 + 11000 + 3 = 11021 and the
        // sixth the other 8986. Batches so uneven are likely to be ready out of order on several
        // threads.
        for (auto& batch : batches_of(messages, {0, 1, 17, 11000, 3, 16384}))
            lines.submit(std::move(batch));
        // Waits until the batches given so far are written; `written` may be read only after this.
        lines.finish();
        EXPECT_EQ(written.size(), expected.size());
        // Compared as a bool so that a failure does not print megabytes of lines; the sizes above
        // give a first hint.
        EXPECT_TRUE(written == expected);
    }
}

// A reader that stops holds the batches back: while the first batch cannot be written, only as
// many batches as may be in flight are taken and the next submit waits; once the reader goes
// on, every line comes in order. A write that fails ends the output there, and the failure
// comes back to the caller.
TEST(CliParallelOutput, AStoppedReaderHoldsBackAndAFailedWriteEndsTheOutput) {
    const std::vector<WorkerMessage> some = flood_messages(3997);
    ASSERT_EQ(some.size(), 4000u);
    std::mutex mutex;
    std::condition_variable reading;
    bool go = false;
    std::string written;
    {
        // The callback stands for a reader that has stopped: it blocks until `go` is set. The last
        // argument, 4, is the number of batches that may be in flight.
        cli::ParallelJsonOutput lines(
            3,
            [&](std::string_view text) {
                std::unique_lock lock(mutex);
                reading.wait(lock, [&] { return go; });
                written += text;
            },
            4);
        std::atomic<int> given{0};
        // submit has to block in this test, so it runs on a thread of its own and leaves this one
        // free to let the reader go on. `given` counts the calls that have returned.
        std::thread feeder([&] {
            for (auto& batch : batches_of(some, {200})) {
                lines.submit(std::move(batch));
                ++given;
            }
        });
        // A limit on the wait, so that a submit that blocks too early fails the test and does not
        // hang it.
        const auto deadline = std::chrono::steady_clock::now() + kHangTimeout;
        while (given < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Gives a fifth submit time to return if it wrongly can; without the pause the check could
        // pass too early.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that can still
        // be joined, which ends the whole program.
        EXPECT_EQ(given, 4);
        {
            // `go` is set under the mutex. Otherwise the writer could test it, miss the
            // notification and then wait for good.
            std::lock_guard lock(mutex);
            go = true;
        }
        reading.notify_all();
        // The feeder must be done before finish is called, so that no batch is submitted after it.
        // 4000 messages in batches of 200 make the 20 that are expected.
        feeder.join();
        lines.finish();
        EXPECT_EQ(given, 20);
    }
    EXPECT_TRUE(written == json_lines(some));

    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        int calls = 0;
        written.clear();
        cli::ParallelJsonOutput lines(
            threads,
            [&](std::string_view text) {
                // Two batches get through and the third write fails, so 2 * 200 = 400 messages are
                // expected in `written`.
                if (++calls == 3)
                    throw std::runtime_error("full");
                written += text;
            },
            2);
        // Both submit and finish are inside, because it depends on the timing which of them hands
        // the failure back.
        EXPECT_THROW(
            {
                for (auto& batch : batches_of(some, {200}))
                    lines.submit(std::move(batch));
                lines.finish();
            },
            std::runtime_error);
        // Later batches may already have been formatted when the write fails, but none of them may
        // be written after it.
        EXPECT_EQ(calls, 3);
        EXPECT_TRUE(written ==
                    json_lines(std::vector<WorkerMessage>(some.begin(), some.begin() + 400)));
    }
}

// The CLI on an image of many batches: the lines made on threads are those of the
// straightforward formatting, with a report or without, and the report has every item.
TEST(CliScan, ManyBatchesGiveTheLinesOfTheStraightforwardFormatting) {
    const Flood f;
    ASSERT_EQ(f.log.last().kind, MessageKind::FINISHED);
    std::string expected;
    std::size_t items = 0;
    for (const WorkerMessage& m : f.log.messages)
        if (m.kind == MessageKind::CARVED_ITEM || m.kind == MessageKind::STATUS) {
            expected += interchange::message_json(m) + "\n";
            items += m.kind == MessageKind::CARVED_ITEM;
        }
    ASSERT_GT(items, 5000u);
    TempDir dir;
    // A report is an extra output and must not change the JSON lines.
    for (const bool report : {false, true}) {
        SCOPED_TRACE(report);
        std::vector<std::string> args = {"scan", f.image, "--json"};
        if (report)
            args.insert(args.end(), {"--report", dir.file("r.xml")});
        const ProgramRun run = run_cli(dir, args);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto lines = run.lines();
        ASSERT_FALSE(lines.empty());
        std::string printed;
        // Stops before the last line, which is FINISHED and is checked on its own below.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].rfind("{\"kind\":\"CARVED_ITEM\"", 0) == 0 ||
                lines[i].rfind("{\"kind\":\"STATUS\"", 0) == 0)
                printed += lines[i] + "\n";
            else
                ASSERT_EQ(lines[i].rfind("{\"kind\":\"PROGRESS\"", 0), 0u) << lines[i];
        }
        EXPECT_EQ(printed.size(), expected.size());
        EXPECT_TRUE(printed == expected);
        EXPECT_EQ(lines.back().rfind(
                      "{\"kind\":\"FINISHED\",\"count\":" + std::to_string(items) + ",", 0),
                  0u)
            << lines.back();
        if (report) {
            const Bytes xml = read_file(dir.file("r.xml"));
            const std::string text(xml.begin(), xml.end());
            std::size_t fileobjects = 0;
            // Counts the opening tags; going on from at + 1 finds the next one. One for each item
            // shows that the report lost nothing while the lines were made on threads.
            for (auto at = text.find("<fileobject>"); at != std::string::npos;
                 at = text.find("<fileobject>", at + 1))
                ++fileobjects;
            EXPECT_EQ(fileobjects, items);
        }
    }
}
