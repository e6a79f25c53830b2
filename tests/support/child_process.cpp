/*
 * Runs programs for tests and brings back their exit status and what they wrote. run_program goes
 * through spawn, which sends both output streams to files that are read once the program has
 * ended. On POSIX, start prepares environment and redirections for two users: spawn gives it a
 * file for standard output, RunningProgram the writing end of a pipe. RunningProgram keeps pid_
 * positive until the child is reaped, and its signalling and waiting depend on that.
 */
#include "child_process.h"

#include <sstream>

#include "carver/platform/process.h"
#include "test_support.h"

#ifdef _WIN32
#include <cstdlib>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

extern char** environ;
#endif

namespace reelsift::test {

std::vector<std::string> ProgramRun::lines() const {
    std::vector<std::string> result;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        result.push_back(line);
    }
    return result;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

namespace {

std::string text_of(const std::string& path) {
    const Bytes bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

#ifdef _WIN32
std::string quoted(const std::string& arg) {
    return platform::quote_windows_command_line({arg});
}

// Through cmd.exe, which sets the directory and the variables for the program alone.
int spawn(const std::vector<std::string>& argv, const ProgramOptions& options,
          const std::string& out, const std::string& err) {
    std::string command;
    if (!options.cwd.empty())
        command += "cd /d " + quoted(options.cwd.string()) + " && ";
    // A variable without a value becomes `set "NAME="`, which in cmd.exe removes it; an empty
    // string has the same effect here.
    for (const auto& [name, value] : options.env)
        command += "set \"" + name + "=" + value.value_or("") + "\" && ";
    // The space keeps a last argument such as 2 apart from the "<" that follows: cmd.exe would
    // read "2<" as a redirection of handle 2.
    command += platform::quote_windows_command_line(argv) + " ";
    command += "<NUL >" + quoted(out) + " 2>" + quoted(err);
    // cmd /c drops the first and the last quote of its command: an outer pair keeps the rest.
    return std::system(("\"" + command + "\"").c_str());
}
#else
// Starts `argv` with standard input from /dev/null, standard output into `out_fd` (the
// writing end of a pipe) or else the file `out`, and standard error into the file `err`.
// Throws std::system_error when it cannot be started.
pid_t start(const std::vector<std::string>& argv, const ProgramOptions& options, int out_fd,
            const std::string& out, const std::string& err) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The "=" is part of the comparison so that a change to HOME leaves HOMEDIR=/x alone.
        for (const auto& change : options.env)
            replaced |= entry.compare(0, change.first.size() + 1, change.first + "=") == 0;
        if (!replaced)
            env_text.push_back(entry);
    }
    for (const auto& [name, value] : options.env)
        if (value)
            env_text.push_back(name + "=" + *value);

    // Both arrays hold pointers into strings owned by `argv` and env_text, so env_text must be
    // complete before this point: another push_back could move its strings.
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (std::string& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added, so relative `out` and `err` paths are opened
    // before the directory changes.
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(), argv[0]);
    return pid;
}

// The exit status of a raw wait status, or -1 when a signal ended the program.
int exit_status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

int wait_for(pid_t pid) {
    int raw = 0;
    return ::waitpid(pid, &raw, 0) == pid ? exit_status(raw) : -1;
}

int spawn(const std::vector<std::string>& argv, const ProgramOptions& options,
          const std::string& out, const std::string& err) {
    try {
        return wait_for(start(argv, options, -1, out, err));
    } catch (const std::system_error&) {
        return -1;
    }
}
#endif

} // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const ProgramOptions& options) {
    ProgramRun run;
    if (argv.empty())
        return run;
    const TempDir streams;
    const std::string out = streams.file("stdout"), err = streams.file("stderr");
    run.status = spawn(argv, options, out, err);
    run.out = text_of(out);
    run.err = text_of(err);
    return run;
}

#ifndef _WIN32
RunningProgram::RunningProgram(const std::vector<std::string>& argv, const ProgramOptions& options)
    : streams_(std::make_unique<TempDir>()) {
    int fds[2];
    // The writing end is closed in this process once the child has started: while a copy stayed
    // open here, next_line would wait for ever instead of seeing the end.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    // No destructor runs for an object whose constructor throws, so both ends are closed here.
    try {
        pid_ = start(argv, options, fds[1], {}, streams_->file("stderr"));
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    out_ = fds[0];
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait_for(pid_);
    }
    ::close(out_);
}

// Reads one byte at a time, so a line is handed over as soon as its '\n' arrives. A last line
// without '\n' still returns true; a '\r' stays in the line.
bool RunningProgram::next_line(std::string& line) {
    line.clear();
    char c;
    while (::read(out_, &c, 1) == 1) {
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return !line.empty();
}

// Does nothing once the child is reaped, since its number may then belong to another process.
void RunningProgram::signal(int number) {
    if (pid_ > 0)
        ::kill(pid_, number);
}

bool RunningProgram::ended() {
    int raw = 0;
    // waitpid with WNOHANG returns 0 while the child runs. Once it is reaped, status_ keeps the
    // result for a later finish.
    if (pid_ > 0 && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = exit_status(raw);
        pid_ = -1;
    }
    return pid_ <= 0;
}

int RunningProgram::finish(std::vector<std::string>& rest) {
    // Output is drained before waiting: a child blocked on a full pipe could not end, and waitpid
    // would not return.
    for (std::string line; next_line(line);)
        rest.push_back(line);
    if (pid_ > 0) {
        status_ = wait_for(pid_);
        pid_ = -1;
    }
    return status_;
}

std::string RunningProgram::err() const {
    return text_of(streams_->file("stderr"));
}
#endif

} // namespace reelsift::test
