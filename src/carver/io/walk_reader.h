// Bounded reading for the structure walks: small reads at any offset through the scan's own
// reader, served from two cached blocks so that walking many small packets stays cheap. It never
// fails (a failed read gives fewer bytes) and hands out nothing past the source's end.
#pragma once

#include <cstdint>
#include <optional>

#include "carver/io/sector_reader.h"

namespace reelsift {

class WalkReader {
public:
    static constexpr std::size_t kBlock = 65536;

    // `source_size`: the source's length when it is known (an image file); otherwise the end is
    // learnt from short reads.
    WalkReader(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size);

    // Copies up to `size` bytes at `at` into `out`; fewer at the source's end or where reading
    // failed. Returns how many were copied.
    std::size_t read(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept;
    bool read_all(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept {
        return read(at, out, size) == size;
    }
    // `at` + `length`, or the source's end when that comes first (saturating).
    std::uint64_t end_within(std::uint64_t at, std::uint64_t length) noexcept;
    // One past the furthest byte handed out so far.
    std::uint64_t furthest() const { return furthest_; }
    SectorAlignedReader& source() { return reader_; }

private:
    bool readable(std::uint64_t at) noexcept;
    bool fill(std::uint64_t at) noexcept;

    SectorAlignedReader& reader_;
    std::optional<std::uint64_t> end_;
    Bytes block_;
    std::uint64_t block_at_ = 0;
    std::size_t block_length_ = 0;
    Bytes spare_; // the block read before
    std::uint64_t spare_at_ = 0;
    std::size_t spare_length_ = 0;
    std::uint64_t furthest_ = 0;
};

} // namespace reelsift
