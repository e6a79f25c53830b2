// The one door to the operating system. windows.cpp and posix.cpp implement it; nothing else
// in the program includes a system header such as <windows.h>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace reelsift::platform {

#ifdef _WIN32
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// A UTF-8 path as the file system API wants it (UTF-16 on Windows).
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

// A handle read in whole sectors with no buffering of the program's own: a raw volume.
// Every call is one request to the system. Failures are reported, never thrown.
class RawDevice {
public:
    virtual ~RawDevice() = default;
    virtual bool seek(std::uint64_t offset) = 0;                   // false on failure
    virtual std::int64_t read(void* buffer, std::size_t size) = 0; // bytes read, -1 on failure
    // The volume's length in bytes as the volume itself tells it, when it can.
    virtual std::optional<std::uint64_t> length() { return std::nullopt; }
    // The volume's logical sector size in bytes; 0 when it cannot be learned.
    virtual std::size_t logical_sector_size() { return 0; }
};

// Opens `path` for reading, unbuffered, sharing read and write access with everyone else.
// Throws std::system_error with the system's code when it cannot be opened.
std::unique_ptr<RawDevice> open_raw_device(const std::string& path);

// For tests, where no real volume can be had: every open_raw_device from now on calls
// `opener` instead of the system (a volume in memory with unreadable sectors, one whose open
// holds its caller). An empty function gives the system's back.
using RawDeviceOpener = std::function<std::unique_ptr<RawDevice>(const std::string& path)>;
void set_raw_device_opener(RawDeviceOpener opener);

// A buffered read-only file. Failures are std::system_error with the system's code.
class PlainFile {
public:
    explicit PlainFile(const std::string& path); // a directory is refused (EISDIR)
    ~PlainFile();
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;

    void seek(std::uint64_t offset);
    std::uint64_t seek_end();                         // moves to the end, returns its offset
    std::size_t read(void* buffer, std::size_t size); // fewer at the end, 0 at the end
    void close() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
};

// Creates or empties `path` for writing raw bytes. Throws std::system_error.
class OutputFile {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t size); // all or a thrown failure
    void close();                                   // flushes; a failure is thrown
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
};

// A failed write or flush of `path`: the system's code, and a text that names the file. A
// full disk (ENOSPC, ERROR_DISK_FULL) reads "PATH: no queda espacio en el disco" on every
// system; other failures "PATH: " and the system's message.
class WriteError : public std::system_error {
public:
    WriteError(std::error_code code, const std::string& path);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};
// Throws WriteError for the C library's `code` (errno).
[[noreturn]] void throw_write_error(int code, const std::string& path);

// What a path names, through links: the kind of entry, and for a regular file the identity
// the system gives it (device and inode; on Windows the volume's serial number and the file's
// index), the same for every name of one file: hard links, links, "./a" and "a".
enum class EntryKind { missing, regular, directory, fifo, device, other };
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};
struct EntryInfo {
    EntryKind kind = EntryKind::missing;
    std::optional<FileIdentity> identity; // for a regular file
};
EntryInfo entry_info(const std::string& path);

// A regular file rewritten in place (a report kept well-formed as it grows): opened for
// reading and writing, created when missing, and not emptied by opening, so that the caller
// can compare its identity with the files it must never overwrite first. Anything that is not
// a regular file (a folder, a FIFO, a device) is refused with a text that says what it is.
// Every write goes to the system at once. Failures are std::system_error; failed writes
// WriteError.
class RewritableFile {
public:
    explicit RewritableFile(const std::string& path);
    ~RewritableFile();
    RewritableFile(const RewritableFile&) = delete;
    RewritableFile& operator=(const RewritableFile&) = delete;

    FileIdentity identity() const { return identity_; }
    void truncate();                                                         // to no bytes
    void write_at(std::uint64_t offset, const void* data, std::size_t size); // all, or thrown

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    FileIdentity identity_;
};

// The size of the regular file at `path`, or nothing when it is not one (or does not exist).
std::optional<std::uint64_t> regular_file_size(const std::string& path);

// Total bytes of the volume whose root is `root` ("C:\"). 0 when the system's call fails.
// Elsewhere `root` is a source path: the size of a block device (Linux), nothing otherwise.
std::optional<std::uint64_t> volume_total_bytes(const std::string& root);

// Bit n set when the drive letter 'A' + n is present.
std::uint32_t logical_drive_mask();
// The system's drive type code for a root such as "C:\" (2 removable, 3 fixed, ...).
unsigned drive_type(const std::string& root);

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

// For a process that scans: a scan hands its found items from thread to thread in batches of
// about a megabyte, hundreds of them a second on a dense image. With the C library's defaults
// each freed batch goes back to the system and the next one is faulted in again page by page
// (every core's address translations flushed on the way). With glibc the heap keeps blocks of
// up to 4 MiB, and 64 MiB of free room before it gives memory back, instead; elsewhere this
// does nothing.
void keep_batches_in_the_heap();

// Flushes the standard streams and ends the process at once with `status`, without running
// static destructors or waiting for detached workers, which may still be reading a source.
[[noreturn]] void exit_now(int status);

// The system's temporary directory.
std::filesystem::path temp_directory();

// Writes `bytes` into a new file created exclusively (never an existing one) in `directory`,
// readable and writable by its owner only, whose name ends with `suffix`. Returns its path.
// Throws std::system_error.
std::filesystem::path write_private_temp_file(const std::filesystem::path& directory,
                                              const std::string& suffix, const void* bytes,
                                              std::size_t size);

// write_private_temp_file for a copy that must not outlive the process: the file is also
// removed by exit_now (the quick exit, and the exit after a stop signal) if it still exists
// then. Remove it with remove_temp_file.
std::filesystem::path create_temp_file(const std::filesystem::path& directory,
                                       const std::string& suffix, const void* bytes,
                                       std::size_t size);
// Removes a file made by create_temp_file; a failure to remove it is ignored.
void remove_temp_file(const std::filesystem::path& path) noexcept;

} // namespace reelsift::platform
