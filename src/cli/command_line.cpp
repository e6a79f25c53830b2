// The command line: every command and its options are declared here once; the parser checks
// the words against them, and makes --help for the program and for each command from them.
#include <iostream>

#include <CLI/CLI.hpp>

#include "carver/platform/memory.h"
#include "carver/platform/process.h"
#include "cli.h"

namespace reelsift::cli {

namespace {

// Declares the whole command line with CLI11, then parses the words and calls one run_ function.
// run_command_line builds one argument struct per command, binds options to its fields, and the
// parser fills them while it reads. Missing optional values stay unset, so each run_ function
// picks its own default. Parse failures and the UsageError that a run_ function throws meet in one
// handler that returns 2. Settings on the app come before the commands are added, and parsing
// comes after all declarations.
constexpr const char* kAbout =
    "reelsift-cli: the carving engine without the window, for scripts, benchmarks and tests.";

constexpr const char* kFooter =
    "SOURCE is an image file, or on Windows a drive such as C:. SOURCE may also be an EWF image\n"
    "(.E01, the other segments beside it) or a split raw image (its first part, NAME.001).\n"
    "-- ends the options: every word after it is a positional argument.\n"
    "Exit status: 0 when the command did its work, 1 when it failed, 2 on a usage error.\n"
    "Each command's options: reelsift-cli COMMAND --help.";

// An option whose value is kept only when it is given.
CLI::Option* optional_value(CLI::App& command, const char* name, std::optional<std::string>& value,
                            const char* type, const char* description) {
    // The lambda holds a reference to the caller's field and runs during app.parse, so the field
    // must outlive the parse. It runs only when the option was given: the field otherwise stays
    // empty, which formats_of and run_demo read as "use the default".
    return command
        .add_option_function<std::string>(
            name, [&value](const std::string& text) { value = text; }, description)
        ->type_name(type);
}

// A positional argument that must be given.
template <class T>
void required_positional(CLI::App& command, const char* name, T& value, const char* description) {
    // CLI11 takes from T how many words the positional accepts: one for a std::string such as
    // verify_source, several for a container. The empty type name keeps CLI11's own type label out
    // of the help.
    command.add_option(name, value, description)->required()->type_name("");
}

// Shared by scan and recover, so an option added here appears in both, and both run_scan and
// run_recover have to honour it.
void scan_options(CLI::App& command, ScanArguments& args) {
    required_positional(command, "SOURCE", args.source, "The image file or drive to scan");
    optional_value(command, "--formats", args.formats, ".3gp,.avi,...",
                   "Extension keys, in the order they are searched (default: all, sorted)");
    // "header|exact" is only a label in the help: CLI11 accepts any word here, and options_of
    // hands the text to parse_size_mode later.
    optional_value(command, "--sizes", args.sizes, "header|exact",
                   "header (the default) reads each size from the container's header; exact "
                   "walks the whole structure, gives one item per video and marks it Completo "
                   "or Truncado");
    optional_value(command, "--space", args.space, "all|free",
                   "all (the default) reads every byte of the source; free reads only the free "
                   "clusters of the FAT, exFAT and NTFS file systems found on it (as one stream) "
                   "and what lies outside them, and names what begins where a deleted file began");
    optional_value(command, "--report", args.report, "FILE",
                   "Writes a DFXML report as the scan goes (recover adds each file's SHA-256 "
                   "and MD5)");
    optional_value(command, "--offset", args.offset, "N",
                   "Scans a region: chunks start from byte N ...");
    // For example, --offset 0 --length 4063232 covers two grid steps (2 x 2031616), and the next
    // region then starts with --offset 4063232, leaving neither gap nor overlap.
    optional_value(command, "--length", args.length, "N",
                   "... before N + length. Regions on the 2031616-byte grid, scanned with --json "
                   "and given to merge, make one whole scan");
}

} // namespace

int run_command_line(const std::vector<std::string>& words) {
    // The settings below must precede the first add_subcommand: a CLI11 subcommand copies its
    // parent's formatter, footer, option style and option defaults when it is created, and later
    // changes to the defaults would not reach it.
    CLI::App app{kAbout, "reelsift-cli"};
    app.get_formatter()->label("Usage", "usage");
    app.get_formatter()->column_width(28);
    app.footer(kFooter);
    app.require_subcommand(1);
    // Options are "--name" everywhere: on Windows too, "/name" is a path, not an option.
    app.allow_windows_style_options(false);
    // As before the parser: an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    // These argument structs are bound by reference and read again after the parse, so they live
    // in this scope until the command returns.
    ScanCommand scan;
    CLI::App* scan_command = app.add_subcommand(
        "scan", "Scans SOURCE and prints what it finds, as it finds it: a table, "
                "or with --json one JSON object per message");
    scan_options(*scan_command, scan.scan);
    scan_command->add_flag("--json", scan.json, "One JSON object per line, one per message");

    RecoverCommand recover;
    CLI::App* recover_command = app.add_subcommand(
        "recover", "Scans SOURCE (or reads a report of it) and writes the items found into DIR");
    scan_options(*recover_command, recover.scan);
    // required() checks that --out was given; run_recover itself refuses an empty folder name with
    // a UsageError.
    recover_command->add_option("--out", recover.out, "The folder to write into")
        ->required()
        ->type_name("DIR");
    optional_value(*recover_command, "--ids", recover.ids, "1,4-7",
                   "Only these items (by default all)");
    // SOURCE stays required with this option, because the bytes are still copied from it and
    // run_recover sets it as each item's source. --formats and --ids still filter the items;
    // --offset and --length are refused.
    optional_value(*recover_command, "--from-report", recover.from_report, "FILE",
                   "Recovers the items of a DFXML report or a --json output without scanning");

    MergeCommand merge;
    CLI::App* merge_command = app.add_subcommand(
        "merge", "Makes the --json outputs of region scans into the output of the whole scan; "
                 "refuses regions that do not cover the source");
    required_positional(*merge_command, "OUT.jsonl", merge.outputs, "The region scans' outputs");
    optional_value(*merge_command, "--offset", merge.offset, "N",
                   "The regions make the region from byte N instead of the whole source ...");
    optional_value(*merge_command, "--length", merge.length, "N",
                   "... before N + length, as scan --offset N --length N would scan it");

    std::string verify_source;
    CLI::App* verify_command = app.add_subcommand(
        "verify", "Reads an EWF image whole and compares its MD5/SHA-1 with the ones it stores");
    required_positional(*verify_command, "SOURCE", verify_source, "The image");

    DemoCommand demo;
    CLI::App* demo_command =
        app.add_subcommand("demo", "Writes the demo disk image (default demo_disk_test.img here)");
    // A name without dashes makes this a positional, here one that may be left out: run_demo then
    // writes demo_disk_test.img in the current folder.
    optional_value(*demo_command, "PATH", demo.path, "", "Where to write it");
    optional_value(*demo_command, "--size-mb", demo.size_mb, "N", "Its size (default 15)");

    ThumbnailCommand thumbnail;
    CLI::App* thumbnail_command = app.add_subcommand(
        "thumbnail", "Makes the preview of the item at OFFSET, as the window does, and writes it "
                     "as PNG; exit status 0 on a frame, 1 on the placeholder");
    // Positionals are filled in the order they are declared, so moving these four calls changes
    // the command's syntax.
    required_positional(*thumbnail_command, "SOURCE", thumbnail.source, "The image");
    required_positional(*thumbnail_command, "OFFSET", thumbnail.offset,
                        "The item's offset, decimal or 0x hexadecimal");
    required_positional(*thumbnail_command, "EXT", thumbnail.ext, "Its format's key, such as .mp4");
    required_positional(*thumbnail_command, "OUT.png", thumbnail.out, "The picture to write");
    optional_value(*thumbnail_command, "--size", thumbnail.size, "WxH",
                   "The picture's size (default 340x220)");
    optional_value(*thumbnail_command, "--sizes", thumbnail.sizes, "header|exact",
                   "exact also reads an MP4's index that lies past the first 5 MiB");

    // app.help() describes the chosen command once the parser has reached one, and the whole
    // program before that.
    const auto usage_error = [&](const std::string& message) {
        std::cerr << "reelsift-cli: " << message << "\n\n" << app.help();
        return 2;
    };
    try {
        // "help" is not a declared command, so it is answered before the parser could reject it.
        // Only the first word counts: "help scan" prints the program's help too.
        if (!words.empty() && words.front() == "help") {
            std::cout << app.help();
            return 0;
        }
        // CLI11's vector overload takes words from the back, so they go in reversed: scan a.img
        // --json is passed as --json, a.img, scan.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing as well; its Success code is what separates it from a
        // real error and sends the text to standard output with status 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) { // --help
            std::cout << app.help();
            return 0;
        }
        return usage_error(e.what());
    }

    // begin() + 1 is valid because an empty word list has already thrown above, through
    // require_subcommand(1). scan and recover record these words in their report's command line.
    const std::vector<std::string> rest(words.begin() + 1, words.end()); // after the command
    try {
        if (scan_command->parsed() || recover_command->parsed()) {
            // These stop in order on SIGINT and SIGTERM and report what they did.
            platform::catch_stop_signals();
            platform::keep_batches_in_the_heap();
            return scan_command->parsed() ? run_scan(scan, rest) : run_recover(recover, rest);
        }
        if (thumbnail_command->parsed()) {
            platform::catch_stop_signals();
            return run_thumbnail(thumbnail, rest);
        }
        if (merge_command->parsed())
            return run_merge(merge);
        if (verify_command->parsed())
            return run_verify(verify_source);
        // Exactly one command was parsed, so demo is what remains. A new command needs its own
        // test above this line, or it would run the demo.
        return run_demo(demo);
    } catch (const UsageError& e) {
        // Reached by values the parser accepts as text but the command refuses, such as --size-mb
        // 12x in run_demo. Other exception types are not caught here and leave the function.
        return usage_error(e.message);
    }
}

} // namespace reelsift::cli
