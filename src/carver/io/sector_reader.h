// Byte-addressed reading of an image file or a raw volume. A raw volume only accepts whole
// sectors at sector boundaries; the reader hides that, so callers seek and read any byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carver/io/byte_runs.h"
#include "carver/io/evidence/image_formats.h"
#include "carver/platform/files.h"
#include "carver/platform/raw_device.h"

namespace reelsift {

using Bytes = std::vector<std::uint8_t>;

class SectorAlignedReader {
public:
    static constexpr std::int64_t kRawReadAllCap = 10485760; // read(-1) in raw mode

    // `sector_size` 0: in raw mode the volume's own logical sector size, 512 when the volume
    // does not tell it.
    explicit SectorAlignedReader(std::string source_path, int sector_size = 0);
    // Raw mode over a device the caller supplies (tests; the path only labels the reader).
    SectorAlignedReader(std::string source_path, std::unique_ptr<platform::RawDevice> device,
                        int sector_size = 0);
    ~SectorAlignedReader();

    SectorAlignedReader(const SectorAlignedReader&) = delete;
    SectorAlignedReader& operator=(const SectorAlignedReader&) = delete;

    // Moves to `offset` from the start (whence 0), from the position (1) or from the end (2);
    // a negative result is 0. Returns the new position.
    std::uint64_t seek(std::int64_t offset, int whence = 0);
    // Moves to the absolute `offset`, any 64-bit one: at or past the source's end (also past
    // the largest offset a file can have) reads give nothing, never bytes of another offset.
    std::uint64_t seek_to(std::uint64_t offset);
    std::uint64_t tell() const { return stream_ ? stream_pos_ : pos; }
    Bytes read(std::int64_t size = -1);
    // Reads into caller memory (at most `size` bytes) and returns how many came back; the
    // same rules as read(). Lets the scan reuse one chunk buffer.
    std::size_t read_into(std::uint8_t* buffer, std::size_t size);
    void close() noexcept;

    // From here on, positions are those of `stream`: seek, tell and read address its bytes,
    // which are read at the source offsets they stand for (the free space of a disk read as
    // one stream, or an item's runs). Unreadable sectors are still told by their source
    // offsets.
    void read_through(std::shared_ptr<const RunStream> stream);
    const RunStream* stream() const { return stream_.get(); }

    // Raw mode only. When a request fails, the span is read again sector by sector: a sector
    // that cannot be read reads as zeros, so every offset stays right, and is remembered here.
    // The end of the volume is its length as the volume tells it; only when it tells none are
    // failing sectors at the end of a request taken for the end.
    using ByteRun = reelsift::ByteRun;
    // The unreadable sectors met so far, adjacent ones merged, in offset order.
    std::vector<ByteRun> unreadable_runs() const;
    std::uint64_t unreadable_bytes() const;
    // Of the bytes from `from` up to `to`, how many lay in unreadable sectors.
    std::uint64_t unreadable_bytes_in(std::uint64_t from, std::uint64_t to) const;
    // The unreadable sectors met since the last call, as they were met (for a caller that
    // gathers those of several readers).
    std::vector<ByteRun> take_new_unreadable();
    // True once any request to the volume has failed.
    bool read_failed() const { return read_failed_; }
    // The volume's length, when it tells it.
    std::optional<std::uint64_t> volume_length() const { return length_; }

    std::string source_path;
    int sector_size;
    bool is_drive = false;
    std::string read_path;
    bool is_raw = false;

private:
    std::uint64_t _seek_source(std::int64_t offset, int whence);
    std::uint64_t _seek_source_to(std::uint64_t offset);
    std::size_t _read_source_into(std::uint8_t* buffer, std::size_t size);
    std::size_t raw_read_into(std::uint8_t* buffer, std::size_t size);

    void _open_raw_volume(int sector);
    bool _read_span(std::uint64_t at, std::uint8_t* target, std::size_t length, std::size_t& got);
    void _remember_unreadable(std::uint64_t from, std::uint64_t to);

    std::unique_ptr<platform::RawDevice> raw_;
    std::optional<std::uint64_t> length_;
    ByteRunSet unreadable_;
    std::vector<ByteRun> new_unreadable_;
    bool read_failed_ = false;
    std::unique_ptr<platform::PlainFile> plain_;
    std::unique_ptr<SegmentedImage> segmented_; // an EWF or split raw image, in plain mode
    Bytes sector_buffer_;
    std::uint64_t pos = 0;
    bool beyond_reach_ = false; // pos lies past any offset the file can have
    std::shared_ptr<const RunStream> stream_;
    std::uint64_t stream_pos_ = 0;
};

// "c:\\" -> "C:": trailing '\\' and '/' removed, then upper-cased.
std::string clean_source_path(const std::string& path);
// True for a letter and a colon once cleaned ("c:/" is a drive, "C" is not).
bool is_drive_path(const std::string& path);
bool starts_with_device_prefix(const std::string& path); // "\\\\.\\"

} // namespace reelsift
