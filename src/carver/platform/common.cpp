// Platform helpers that are the same on every system.
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/raw_device.h"
#include "carver/platform/volumes.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <system_error>

#include "carver/platform/stdio_file.h"

namespace reelsift::platform {

namespace detail {

void throw_errno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

void refuse_entry_kind(EntryKind kind, const std::string& path) {
    switch (kind) {
    case EntryKind::directory:
        throw std::system_error(EISDIR, std::generic_category(),
                                path + ": es una carpeta, no un archivo");
    case EntryKind::fifo:
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + ": es una tubería (FIFO), no un archivo");
    case EntryKind::device:
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + ": es un dispositivo, no un archivo");
    default:
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                path + ": no es un archivo regular");
    }
}

} // namespace detail

using detail::throw_errno;

namespace {

std::string write_error_text(std::error_code code, const std::string& path) {
    if (code == std::errc::no_space_on_device)
        return path + ": no queda espacio en el disco";
    return path + ": " + code.message();
}

} // namespace

WriteError::WriteError(std::error_code code, const std::string& path)
    : std::system_error(code, path), text_(write_error_text(code, path)) {}

void throw_write_error(int code, const std::string& path) {
    throw WriteError(std::error_code(code, std::generic_category()), path);
}

namespace {

struct RawOpenerSlot {
    std::mutex mutex;
    RawDeviceOpener opener;
};

RawOpenerSlot& raw_opener() {
    static auto* slot = new RawOpenerSlot; // never destroyed: workers may open after main
    return *slot;
}

} // namespace

void set_raw_device_opener(RawDeviceOpener opener) {
    RawOpenerSlot& slot = raw_opener();
    std::lock_guard lock(slot.mutex);
    slot.opener = std::move(opener);
}

std::unique_ptr<RawDevice> open_raw_device(const std::string& path) {
    RawDeviceOpener opener;
    {
        RawOpenerSlot& slot = raw_opener();
        std::lock_guard lock(slot.mutex);
        opener = slot.opener;
    }
    return opener ? opener(path) : detail::open_system_raw_device(path);
}

// The buffered files: each system opens them, seeks and tells (stdio_file.h); reading,
// writing and closing are the C library's own everywhere.

struct PlainFile::Impl {
    std::FILE* file = nullptr;
};

PlainFile::PlainFile(const std::string& path) : impl_(std::make_unique<Impl>()), path_(path) {
    impl_->file = detail::open_plain_file(path);
}

PlainFile::~PlainFile() {
    close();
}

void PlainFile::seek(std::uint64_t offset) {
    if (!impl_->file)
        throw_errno(EBADF, path_);
    if (detail::seek_file(impl_->file, static_cast<std::int64_t>(offset), SEEK_SET) != 0)
        throw_errno(errno, path_);
}

std::uint64_t PlainFile::seek_end() {
    if (!impl_->file)
        throw_errno(EBADF, path_);
    if (detail::seek_file(impl_->file, 0, SEEK_END) != 0)
        throw_errno(errno, path_);
    const std::int64_t end = detail::tell_file(impl_->file);
    if (end < 0)
        throw_errno(errno, path_);
    return static_cast<std::uint64_t>(end);
}

std::size_t PlainFile::read(void* buffer, std::size_t size) {
    if (!impl_->file)
        throw_errno(EBADF, path_);
    const std::size_t n = std::fread(buffer, 1, size, impl_->file);
    if (n < size && std::ferror(impl_->file)) {
        const int code = errno ? errno : EIO;
        std::clearerr(impl_->file);
        if (n == 0)
            throw_errno(code, path_);
    }
    return n;
}

void PlainFile::close() noexcept {
    if (impl_ && impl_->file) {
        std::fclose(impl_->file);
        impl_->file = nullptr;
    }
}

struct OutputFile::Impl {
    std::FILE* file = nullptr;
};

OutputFile::OutputFile(const std::string& path) : impl_(std::make_unique<Impl>()), path_(path) {
    impl_->file = detail::open_output_file(path);
}

OutputFile::~OutputFile() {
    if (impl_->file)
        std::fclose(impl_->file);
}

void OutputFile::write(const void* data, std::size_t size) {
    if (!impl_->file)
        throw_errno(EBADF, path_);
    if (size && std::fwrite(data, 1, size, impl_->file) != size)
        throw_write_error(errno ? errno : EIO, path_);
}

void OutputFile::close() {
    if (!impl_->file)
        return;
    std::FILE* f = impl_->file;
    impl_->file = nullptr;
    errno = 0;
    const bool flushed = std::fflush(f) == 0;
    const int code = errno;
    const bool closed = std::fclose(f) == 0;
    if (!flushed || !closed)
        throw_write_error(code ? code : (errno ? errno : EIO), path_);
}

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

namespace {

std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

extern "C" void on_stop_signal(int signal) {
    int expected = 0;
    if (!g_stop_signal.compare_exchange_strong(expected, signal)) {
        // Asked twice: the default action, at once.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
#ifdef _WIN32
    std::signal(signal, on_stop_signal); // the C runtime resets it before each call
#endif
}

} // namespace

void catch_stop_signals() {
    // A signal ignored from the start stays ignored, as without this handler: a scan started in
    // the background by a script (or under a tool that ignores SIGINT) goes on at a Ctrl+C.
    for (const int signal : {SIGINT, SIGTERM})
        if (std::signal(signal, on_stop_signal) == SIG_IGN)
            std::signal(signal, SIG_IGN);
}

int stop_signal() {
    return g_stop_signal.load();
}

int stop_signal_exit_status(int signal) {
    return signal == SIGINT ? 130 : 143;
}

namespace {

// The temporary files that exist now. Creating one and registering it happen under the lock,
// and exit_now takes the lock for good, so no file can be made after the last look.
struct LiveTempFiles {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

LiveTempFiles& live_temp_files() {
    static auto* files = new LiveTempFiles; // never destroyed: used by the quick exit
    return *files;
}

} // namespace

std::filesystem::path create_temp_file(const std::filesystem::path& directory,
                                       const std::string& suffix, const void* bytes,
                                       std::size_t size) {
    LiveTempFiles& live = live_temp_files();
    std::lock_guard lock(live.mutex);
    std::filesystem::path path = write_private_temp_file(directory, suffix, bytes, size);
    try {
        live.paths.insert(path);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw;
    }
    return path;
}

void remove_temp_file(const std::filesystem::path& path) noexcept {
    LiveTempFiles& live = live_temp_files();
    std::lock_guard lock(live.mutex);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    live.paths.erase(path);
}

void exit_now(int status) {
    {
        LiveTempFiles& live = live_temp_files();
        live.mutex.lock(); // held until the end: nothing new is created
        for (const auto& path : live.paths) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

std::string quote_windows_command_line(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& arg : args) {
        if (!out.empty() || &arg != &args.front())
            out.push_back(' ');
        out.push_back('"');
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // 2n backslashes + \" : n literal backslashes, then a literal quote.
                out.append(backslashes * 2 + 1, '\\');
            } else {
                out.append(backslashes, '\\');
            }
            backslashes = 0;
            out.push_back(c);
        }
        // Backslashes before the closing quote are doubled so they stay literal.
        out.append(backslashes * 2, '\\');
        out.push_back('"');
    }
    return out;
}

} // namespace reelsift::platform
