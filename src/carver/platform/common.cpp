// Platform helpers that are the same on every system.
#include "platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "stdio_file.h"

namespace reelsift::platform {

namespace detail {

void throw_errno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

} // namespace detail

using detail::throw_errno;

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
        throw_errno(errno ? errno : EIO, path_);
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
        throw_errno(code ? code : (errno ? errno : EIO), path_);
}

std::filesystem::path fs_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

void exit_now(int status) {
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
