#include "carver/io/walk_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reelsift {

WalkReader::WalkReader(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size)
    : reader_(reader), end_(source_size) {}

bool WalkReader::fill(std::uint64_t at) noexcept {
    // Reading backwards, a block is read that ends where the one in hand begins, so that a
    // walk back over the source reads each byte once.
    // (The block in hand before this read is the spare one now.)
    std::uint64_t aligned = at - at % 4096;
    if (spare_length_ > 0 && at < spare_at_ && spare_at_ - at < block_size_)
        aligned = spare_at_ > block_size_ ? spare_at_ - block_size_ : 0;
    block_at_ = aligned;
    block_length_ = 0;
    if (aligned > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return false;
    try {
        if (interrupted_ || (interrupt_ && interrupt_())) {
            interrupted_ = true;
            return false;
        }
        block_.resize(block_size_);
        std::size_t want = block_size_;
        if (end_)
            want = static_cast<std::size_t>(std::min<std::uint64_t>(
                want, *end_ > aligned ? *end_ - aligned : std::uint64_t(0)));
        if (want == 0)
            return false;
        reader_.seek_to(aligned);
        block_length_ = reader_.read_into(block_.data(), want);
        // A short read (not a failed one, which gives nothing) marks the source's end.
        if (block_length_ > 0 && block_length_ < want && !end_)
            end_ = aligned + block_length_;
    } catch (...) {
        block_length_ = 0;
    }
    return at < block_at_ + block_length_;
}

std::size_t WalkReader::read(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const std::uint64_t pos = at + done;
        if (pos < at || (end_ && pos >= *end_))
            break;
        if (!(pos >= block_at_ && pos < block_at_ + block_length_)) {
            // Two blocks are kept, so that reads that go back and forth between two places
            // (a unit's start and its end, a file and its continuation) read each once.
            std::swap(block_, spare_);
            std::swap(block_at_, spare_at_);
            std::swap(block_length_, spare_length_);
            if (!(pos >= block_at_ && pos < block_at_ + block_length_) && !fill(pos))
                break;
        }
        const std::size_t from = static_cast<std::size_t>(pos - block_at_);
        const std::size_t n = std::min(size - done, block_length_ - from);
        std::memcpy(out + done, block_.data() + from, n);
        done += n;
    }
    if (done > 0)
        furthest_ = std::max(furthest_, at + done);
    handed_out_ += done;
    return done;
}

bool WalkReader::readable(std::uint64_t at) noexcept {
    std::uint8_t byte;
    return read(at, &byte, 1) == 1;
}

std::uint64_t WalkReader::end_within(std::uint64_t at, std::uint64_t length) noexcept {
    const std::uint64_t target = length > std::numeric_limits<std::uint64_t>::max() - at
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : at + length;
    if (target == at)
        return at;
    if (end_)
        return std::clamp(*end_, at, target);
    if (readable(target - 1))
        return target;
    if (end_)
        return std::clamp(*end_, at, target);
    // The last readable byte lies in [at - 1, target - 1): halve the range.
    std::uint64_t lo = at;         // everything before lo is taken as readable
    std::uint64_t hi = target - 1; // not readable
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (readable(mid))
            lo = mid + 1;
        else
            hi = mid;
        if (end_)
            return std::clamp(*end_, at, target);
    }
    return lo;
}

} // namespace reelsift
