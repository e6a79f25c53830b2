// Bounded reading for the structure walks: small reads at any offset through the scan's own
// reader, served from two cached blocks so that walking many small packets stays cheap. It never
// fails (a failed read gives fewer bytes) and hands out nothing past the source's end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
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
    // All the bytes handed out so far, counted again each time: the work of the walks.
    std::uint64_t handed_out() const { return handed_out_; }
    SectorAlignedReader& source() { return reader_; }

    // Asked before each block is read from the source (every 64 KiB a walk covers), so that a
    // long walk sees a pause or a stop at once: it may hold the caller while the scan is
    // paused, and true ends the walk there. From then on nothing more is read: every read
    // gives nothing, and interrupted() says why.
    void set_interrupt(std::function<bool()> interrupt) { interrupt_ = std::move(interrupt); }

    // How much a read from the source fetches (kBlock unless set): less where reads are far
    // apart (a search that looks at one place per cluster), so that each fetches only what is
    // looked at.
    void set_block(std::size_t size) { block_size_ = std::max<std::size_t>(4096, size); }
    std::size_t block() const { return block_size_; }
    bool interrupted() const { return interrupted_; }

private:
    bool readable(std::uint64_t at) noexcept;
    bool fill(std::uint64_t at) noexcept;

    SectorAlignedReader& reader_;
    std::optional<std::uint64_t> end_;
    std::size_t block_size_ = kBlock;
    Bytes block_;
    std::uint64_t block_at_ = 0;
    std::size_t block_length_ = 0;
    Bytes spare_; // the block read before
    std::uint64_t spare_at_ = 0;
    std::size_t spare_length_ = 0;
    std::uint64_t furthest_ = 0;
    std::uint64_t handed_out_ = 0;
    std::function<bool()> interrupt_;
    bool interrupted_ = false;
};

} // namespace reelsift
