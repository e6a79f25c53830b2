// Running another program from a test: its arguments exactly as given (no shell on POSIX),
// standard input empty, standard output and error collected.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace reelsift::test {

class TempDir;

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

// Runs `argv` (argv[0] is looked up in PATH) and waits for it to end. On Windows the command
// line goes through cmd.exe in the legacy code page: arguments there must be ASCII and hold
// none of cmd's own characters (& | < > ^ %), as the clips' and the CLI's arguments do.
ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options = {});

#ifndef _WIN32
// A program running beside the test: its standard output read line by line as it comes, its
// standard error collected, and real signals sent to it at a moment the test chooses. POSIX
// only. Throws std::system_error when it cannot be started.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv,
                            const ProgramOptions& options = {});
    ~RunningProgram(); // a program still running is killed
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The next line of standard output, waiting for it; false at its end.
    bool next_line(std::string& line);
    void signal(int number);
    // Whether the program has ended, without waiting.
    bool ended();
    // Reads the rest of standard output into `rest` and waits for the end: the exit status, or
    // -1 when a signal ended the program.
    int finish(std::vector<std::string>& rest);
    std::string err() const; // standard error so far

private:
    std::unique_ptr<TempDir> streams_;
    int pid_ = -1;
    int out_ = -1;
    int status_ = -1; // once it has ended
};
#endif

// The words of `text`, split at white space: arguments written as one line.
std::vector<std::string> split_words(const std::string& text);

} // namespace reelsift::test
