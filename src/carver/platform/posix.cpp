// POSIX implementation of the platform layer: image files only, no drives, no elevation.
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/raw_device.h"
#include "carver/platform/stdio_file.h"
#include "carver/platform/volumes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fs.h> // BLKGETSIZE64, BLKSSZGET
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace reelsift::platform {

using detail::throw_errno;

namespace {

// Gives the platform layer its system calls on POSIX. Reading starts at open_read_only, which
// serves both PosixRawDevice and the FILE* behind PlainFile; output files and RewritableFile open
// with flags of their own. These opens follow one order: open without blocking, ask fstat what the
// descriptor really is, close and throw if it is the wrong kind, and only then drop O_NONBLOCK and
// hand it on. Failed opens and writes are thrown, while PosixRawDevice reports trouble through its
// return values. Drive letters and elevation have no counterpart here, so those calls return 0.
[[noreturn]] void refuse_kind(int fd, const std::string& path, const char* text) {
    ::close(fd);
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), path + text);
}

// Opens `path` with `flags` (retried when a signal interrupts it) and tells what was opened.
int open_and_stat(const std::string& path, int flags, struct stat& st) {
    int fd;
    // The mode 0666 matters only when `flags` hold O_CREAT, and the umask cuts it down: with 022 a
    // new file gets 0644.
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw_errno(errno, path);
    if (::fstat(fd, &st) != 0) {
        // errno is saved first because close may overwrite it.
        const int code = errno;
        ::close(fd);
        throw_errno(code, path);
    }
    // The descriptor belongs to the caller from here, who must close it when refusing the entry.
    return fd;
}

// Sources are opened without blocking: a FIFO without a writer would hold open() forever.
// A FIFO, a socket or a terminal is refused at once, a folder with EISDIR. Files, disks and
// other character devices (a raw disk, /dev/zero) are read.
int open_read_only(const std::string& path) {
    struct stat st {};
    const int fd = open_and_stat(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK, st);
    // The checks read the open descriptor's data, not the path's, so what is judged is what will
    // be read even if the name changes meanwhile.
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw_errno(EISDIR, path);
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd)))
        refuse_kind(fd, path, ": no es un archivo, un disco ni una unidad");
    // Reads of files and disks never block anyway; the flag is only dropped to keep reads
    // plain.
    const int flags = ::fcntl(fd, F_GETFL);
    // The other status flags are written back as they were. A failure here is ignored.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Owns the descriptor from construction to destruction. seek and read share its one file position,
// so a seek and the read that follows must not be interleaved with another caller's.
class PosixRawDevice final : public RawDevice {
public:
    explicit PosixRawDevice(int fd) : fd_(fd) {}
    ~PosixRawDevice() override { ::close(fd_); }
    bool seek(std::uint64_t offset) override {
        return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        ssize_t n;
        // Only an interrupted call is repeated. A short count goes back to the caller as it is, 0
        // means the end, and -1 leaves the reason in errno.
        do {
            n = ::read(fd_, buffer, size);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    std::optional<std::uint64_t> length() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return std::nullopt;
        // st_size is the length only for a regular file; a block device has to be asked by ioctl,
        // and a character device gets no length.
        if (S_ISREG(st.st_mode))
            return static_cast<std::uint64_t>(st.st_size);
#ifdef BLKGETSIZE64
        std::uint64_t bytes = 0;
        if (S_ISBLK(st.st_mode) && ::ioctl(fd_, BLKGETSIZE64, &bytes) == 0)
            return bytes;
#endif
        return std::nullopt;
    }
    std::size_t logical_sector_size() override {
#ifdef BLKSSZGET
        // BLKSSZGET fills an int. On an image file the ioctl fails, and the answer is 0 for
        // unknown.
        int bytes = 0;
        if (::ioctl(fd_, BLKSSZGET, &bytes) == 0 && bytes > 0)
            return static_cast<std::size_t>(bytes);
#endif
        return 0;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<RawDevice> detail::open_system_raw_device(const std::string& path) {
    // The same opening rules as for plain files, so an image file can be read as a raw device too.
    return std::make_unique<PosixRawDevice>(open_read_only(path));
}

namespace detail {

std::FILE* open_plain_file(const std::string& path) {
    const int fd = open_read_only(path);
    // On success the FILE* takes over the descriptor and fclose closes both; on failure the
    // descriptor is still ours to close.
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        throw_errno(code, path);
    }
    return file;
}

std::FILE* open_output_file(const std::string& path) {
    // Never through a link (O_NOFOLLOW: a link planted under the name fails with ELOOP), and
    // never into anything but a regular file. O_NONBLOCK keeps a planted FIFO from holding the
    // open.
    int fd;
    do {
        fd = ::open(path.c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw_errno(errno, path);
    struct stat st {};
    // A FIFO without a reader already fails in open; one with a reader gets this far and is
    // refused before a byte is written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refuse_kind(fd, path, ": existe y no es un archivo regular");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int code = errno;
        ::close(fd);
        throw_errno(code, path);
    }
    return file;
}

int seek_file(std::FILE* file, std::int64_t offset, int whence) {
    // fseeko takes an off_t, where fseek takes a long, which is 32 bits wide on some systems.
    return ::fseeko(file, static_cast<off_t>(offset), whence);
}

std::int64_t tell_file(std::FILE* file) {
    return static_cast<std::int64_t>(::ftello(file));
}

} // namespace detail

namespace {

EntryKind kind_of(mode_t mode) {
    if (S_ISREG(mode))
        return EntryKind::regular;
    if (S_ISDIR(mode))
        return EntryKind::directory;
    if (S_ISFIFO(mode))
        return EntryKind::fifo;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return EntryKind::device;
    return EntryKind::other;
}

// An inode number is unique only within its device, so the identity needs both. It is set exactly
// when the kind is regular, which RewritableFile's constructor relies on.
EntryInfo info_of(const struct stat& st) {
    EntryInfo info;
    info.kind = kind_of(st.st_mode);
    if (info.kind == EntryKind::regular)
        info.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                     static_cast<std::uint64_t>(st.st_ino)};
    return info;
}

} // namespace

EntryInfo entry_info(const std::string& path) {
    struct stat st {};
    // ENOTDIR covers "a.txt/b" where a.txt is a file. Other failures, such as a denied folder,
    // give `other` rather than `missing`, so RewritableFile refuses the path instead of trying to
    // create it.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryInfo{}
                                                   : EntryInfo{EntryKind::other, std::nullopt};
    return info_of(st);
}

struct RewritableFile::Impl {
    int fd = -1;
};

RewritableFile::RewritableFile(const std::string& path)
    : impl_(std::make_unique<Impl>()), path_(path) {
    // What is there already is looked at before it is opened: opening a device for writing
    // may itself act on it (a tape rewinds), and a FIFO would take the report's bytes.
    if (const EntryInfo there = entry_info(path);
        there.kind != EntryKind::missing && there.kind != EntryKind::regular)
        detail::refuse_entry_kind(there.kind, path);
    // And what was opened, in case the entry changed in between.
    struct stat st {};
    // A dangling link counted as missing above; O_CREAT then creates the file it points to.
    const int fd = open_and_stat(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, st);
    const EntryInfo opened = info_of(st);
    if (opened.kind != EntryKind::regular) {
        ::close(fd);
        detail::refuse_entry_kind(opened.kind, path);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    impl_->fd = fd;
    // The identity is present here: info_of fills it for a regular file, and every other kind has
    // thrown.
    identity_ = *opened.identity;
}

RewritableFile::~RewritableFile() {
    if (impl_->fd >= 0)
        ::close(impl_->fd);
}

void RewritableFile::truncate() {
    int r;
    do {
        r = ::ftruncate(impl_->fd, 0);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        throw_write_error(errno, path_);
}

void RewritableFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // pwrite takes its own offset and leaves the file position alone. If 10 bytes are asked
        // for at offset 100 and 6 are taken, the next round writes 4 at 106.
        const ssize_t n = ::pwrite(impl_->fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno and would loop forever, so it is reported as EIO.
        if (n <= 0)
            throw_write_error(n < 0 ? errno : EIO, path_);
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

std::optional<std::uint64_t> regular_file_size(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a file gives the file's size. An empty file gives 0, not
    // nothing.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> volume_total_bytes(const std::string& path) {
    // A block device (a disk or a partition given by its path) knows its size.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Stays empty for anything but a block device, regular files included, unlike
    // PosixRawDevice::length.
    std::optional<std::uint64_t> size;
#ifdef BLKGETSIZE64
    struct stat st {};
    std::uint64_t bytes = 0;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0)
        size = bytes;
#endif
    ::close(fd);
    return size;
}

std::uint32_t logical_drive_mask() {
    return 0;
}

unsigned drive_type(const std::string&) {
    return 0;
}

bool is_user_admin() {
    // The effective user counts, so a set-user-ID root program answers true.
    return ::geteuid() == 0;
}

std::string own_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Empty where /proc/self/exe cannot be read, so callers must expect an empty path.
    return ec ? std::string() : p.string();
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // With argc 3 this copies argv[1] and argv[2]. With argc 0 the start must not move past the
    // end, hence the condition.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::intptr_t shell_execute_runas(const std::string&, const std::string&) {
    // 0 is not greater than 32, so callers see a failed start.
    return 0;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::filesystem::path temp_directory() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : p;
}

std::filesystem::path write_private_temp_file(const std::filesystem::path& directory,
                                              const std::string& suffix, const void* bytes,
                                              std::size_t size) {
    // mkstemps replaces the six X in place, so `templ` becomes the real name. The suffix length
    // tells it how many characters after them to leave alone: 4 for ".jpg".
    std::string templ = (directory / ("reelsift_preview_XXXXXX" + suffix)).string();
    int fd;
    do {
        // mkstemps creates the file with O_EXCL and mode 0600.
        fd = ::mkstemps(templ.data(), static_cast<int>(suffix.size()));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw_errno(errno, templ);
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::size_t left = size;
    // With size 0 the loop is skipped and an empty file remains.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The code is saved before close and unlink can change errno; the unlink keeps a
            // half-written file from staying behind.
            const int code = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(templ.c_str());
            throw_errno(code, templ);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so this too removes the file and
    // throws.
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(templ.c_str());
        throw_errno(code, templ);
    }
    return templ;
}

std::error_code replace_process(const std::vector<std::string>& args) {
    if (args.empty())
        return std::make_error_code(std::errc::invalid_argument);
    // execv wants pointers to non-const characters. They point into `copies`, which must not
    // change or go away before the call.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    // The null pointer ends the list for execv, which takes argv[0] as a path and does not search
    // PATH.
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv failed, since on success it does not return.
    return {errno, std::generic_category()};
}

} // namespace reelsift::platform
