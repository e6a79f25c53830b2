// The process: its arguments and rights, its terminals, stop signals and its quick exit.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace reelsift::platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// True when the process holds administrator rights (Windows) or runs as root (elsewhere).
bool is_user_admin();

// The program's arguments after its own name, in UTF-8. On Windows they are rebuilt from the
// wide command line, because argv there is in the legacy code page.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The full path of this program's own executable.
std::string own_executable_path();

// Starts `executable` elevated (verb "runas") with `parameters`; returns the shell's result
// (greater than 32 on success). Elsewhere returns 0: there is no elevation.
std::intptr_t shell_execute_runas(const std::string& executable, const std::string& parameters);

// Joins arguments into one command line that CommandLineToArgvW (and the C runtime) split
// back into exactly the same arguments: each argument in double quotes, embedded quotes and
// the backslashes before them escaped. No arguments give the empty string.
std::string quote_windows_command_line(const std::vector<std::string>& args);

// True when standard error is a terminal (a live progress line makes sense there).
bool stderr_is_terminal();
bool stdout_is_terminal();

// From now on SIGINT and SIGTERM (Ctrl+C on Windows) do not end the process at once: the first
// one is recorded, for the program to stop in order and leave through exit_now; a second one
// ends the process with the signal's default action.
void catch_stop_signals();
// The signal recorded by catch_stop_signals (SIGINT or SIGTERM), 0 before any.
int stop_signal();
// The exit status that tells a caller the process ended for `signal`: 130 for SIGINT, 143 for
// SIGTERM, as shells report them.
int stop_signal_exit_status(int signal);

// Flushes the standard streams and ends the process at once with `status`, without running
// static destructors or waiting for detached workers, which may still be reading a source.
[[noreturn]] void exit_now(int status);

// Replaces this process with the program `args[0]`, given `args` (POSIX exec). Returns only when
// that fails, with the system's reason. Not available on Windows.
std::error_code replace_process(const std::vector<std::string>& args);

} // namespace reelsift::platform
