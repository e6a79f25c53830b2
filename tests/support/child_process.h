// Running another program from a test: its arguments exactly as given (no shell on POSIX),
// standard input empty, standard output and error collected.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelsift::test {

struct ProgramRun {
    int status = -1; // the exit status; -1 when it could not start or was ended by a signal
    std::string out, err;
    // Standard output's lines, without their line ends ("\n" or "\r\n").
    std::vector<std::string> lines() const;
};

struct ProgramOptions {
    std::filesystem::path cwd; // the working directory; empty for this process's own
    // Variables to set (a value) or to remove (no value) in the program's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Runs `argv` (argv[0] is looked up in PATH) and waits for it to end.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The words of `text`, split at white space: arguments written as one line.
std::vector<std::string> split_words(const std::string& text);

} // namespace reelsift::test
