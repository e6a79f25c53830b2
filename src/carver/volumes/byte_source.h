// What the file-system readers read from: any source of bytes with a size. Reads never go
// past the size; a short count means the source could not give more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace reelsift::volumes {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to `length` bytes from `offset` into `buffer` and returns how many came; fewer
    // only at the end of the source or where it could not be read.
    virtual std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) = 0;
};

// Bytes the caller keeps alive.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override;

private:
    std::span<const std::uint8_t> bytes_;
};

// A file opened for reading (an image); 64-bit offsets on every platform. Throws
// std::system_error when it cannot be opened.
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(const std::string& path);
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override;

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
};

// Reads `length` bytes at `offset`, or fewer at the source's end; bytes that could not be read
// are left out (the vector is shorter).
std::vector<std::uint8_t> read_bytes(ByteSource& source, std::uint64_t offset, std::size_t length);

} // namespace reelsift::volumes
