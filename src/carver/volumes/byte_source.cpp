/*
 * Implements byte sources over memory and over an open file, plus a helper that returns a read as
 * a vector. Each read first checks the offset against the size, then clips the length, then
 * copies, so a request past the end yields a short count or zero instead of an error.
 * FileByteSource seeks before reading on one shared handle, so concurrent reads on the same object
 * would disturb each other.
 */
#include "carver/volumes/byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace reelsift::volumes {

namespace {

// Plain fseek takes a long, which has 32 bits on Windows and would not reach beyond 2 GiB.
int seek64(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(offset), whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t tell64(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

} // namespace

std::size_t MemoryByteSource::read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    if (offset >= bytes_.size())
        return 0;
    // The offset check above keeps the subtraction from wrapping, and the minimum never exceeds
    // length, so the cast loses nothing.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
}

FileByteSource::FileByteSource(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        throw std::system_error(errno, std::generic_category(), path);
    if (seek64(file_, 0, SEEK_END) != 0) {
        // errno is saved because fclose may overwrite it. The file is closed by hand since a
        // destructor does not run when its constructor throws.
        const int error = errno;
        std::fclose(file_);
        throw std::system_error(error, std::generic_category(), path);
    }
    const std::int64_t end = tell64(file_);
    // The size is fixed here, so later growth of the file is not seen; a failed tell (-1) counts
    // as empty.
    size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

FileByteSource::~FileByteSource() {
    std::fclose(file_);
}

std::size_t FileByteSource::read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    if (offset >= size_)
        return 0;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    if (seek64(file_, offset, SEEK_SET) != 0)
        return 0;
    const std::size_t n = std::fread(buffer, 1, length, file_);
    // Clears the end-of-file and error flags so that one failed read does not mark the handle for
    // later ones.
    std::clearerr(file_);
    return n;
}

std::vector<std::uint8_t> read_bytes(ByteSource& source, std::uint64_t offset, std::size_t length) {
    if (offset >= source.size())
        return {};
    // Clipping before the allocation keeps an oversized length from reserving more than the source
    // holds.
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, source.size() - offset));
    std::vector<std::uint8_t> out(length);
    out.resize(source.read(offset, out.data(), length));
    return out;
}

} // namespace reelsift::volumes
