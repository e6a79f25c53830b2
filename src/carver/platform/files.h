// Files: paths in UTF-8, buffered reading and writing, private temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace reelsift::platform {

// A UTF-8 path as the file system API wants it (UTF-16 on Windows).
std::filesystem::path fs_path(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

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
