// Byte-addressed reading of an image file or a raw volume. A raw volume only accepts whole
// sectors at sector boundaries; the reader hides that, so callers seek and read any byte.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image_formats.h"
#include "platform/platform.h"

namespace reelsift {

using Bytes = std::vector<std::uint8_t>;

class SectorAlignedReader {
public:
    static constexpr std::int64_t kRawReadAllCap = 10485760; // read(-1) in raw mode

    explicit SectorAlignedReader(std::string source_path, int sector_size = 512);
    // Raw mode over a device the caller supplies (tests; the path only labels the reader).
    SectorAlignedReader(std::string source_path, std::unique_ptr<platform::RawDevice> device,
                        int sector_size = 512);
    ~SectorAlignedReader();

    SectorAlignedReader(const SectorAlignedReader&) = delete;
    SectorAlignedReader& operator=(const SectorAlignedReader&) = delete;

    std::uint64_t seek(std::int64_t offset, int whence = 0);
    std::uint64_t tell() const { return pos; }
    Bytes read(std::int64_t size = -1);
    // Reads into caller memory (at most `size` bytes) and returns how many came back; the
    // same rules as read(). Lets the scan reuse one chunk buffer.
    std::size_t read_into(std::uint8_t* buffer, std::size_t size);
    void close() noexcept;

    std::string source_path;
    int sector_size;
    bool is_drive = false;
    std::string read_path;
    bool is_raw = false;

private:
    std::size_t raw_read_into(std::uint8_t* buffer, std::size_t size);

    std::unique_ptr<platform::RawDevice> raw_;
    std::unique_ptr<platform::PlainFile> plain_;
    std::unique_ptr<SegmentedImage> segmented_; // an EWF or split raw image, in plain mode
    Bytes sector_buffer_;
    std::uint64_t pos = 0;
};

// "c:\\" -> "C:": trailing '\\' and '/' removed, then upper-cased.
std::string clean_source_path(const std::string& path);
// True for a letter and a colon once cleaned ("c:/" is a drive, "C" is not).
bool is_drive_path(const std::string& path);
bool starts_with_device_prefix(const std::string& path); // "\\\\.\\"

} // namespace reelsift
