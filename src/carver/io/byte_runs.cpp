/*
 * Keeps merged byte ranges in a map from start to end, and reads a list of runs as one continuous
 * stream. Since add() leaves no two ranges touching, the totals count no byte twice. Stream
 * positions become source offsets through piece_at(), which source_runs() calls once per run
 * crossed.
 */
#include "carver/io/byte_runs.h"

#include <algorithm>
#include <iterator>

namespace reelsift {

void ByteRunSet::add(std::uint64_t from, std::uint64_t to) {
    if (to <= from)
        return;
    // Merge with every range that touches [from, to).
    auto it = ranges_.upper_bound(from);
    // Only the range before can start at or before `from` and still reach it. With [0, 10) and
    // [20, 30) held, adding [10, 20) steps back to the first, and the loop then absorbs both into
    // [0, 30).
    if (it != ranges_.begin() && std::prev(it)->second >= from)
        --it;
    while (it != ranges_.end() && it->first <= to) {
        from = std::min(from, it->first);
        to = std::max(to, it->second);
        it = ranges_.erase(it);
    }
    ranges_.emplace(from, to);
}

std::vector<ByteRun> ByteRunSet::runs() const {
    std::vector<ByteRun> out;
    for (const auto& [from, to] : ranges_)
        out.push_back({from, to - from});
    return out;
}

std::uint64_t ByteRunSet::total() const {
    std::uint64_t sum = 0;
    for (const auto& [from, to] : ranges_)
        sum += to - from;
    return sum;
}

std::uint64_t ByteRunSet::total_in(std::uint64_t from, std::uint64_t to) const {
    std::uint64_t sum = 0;
    for (const auto& [start, end] : ranges_) {
        const std::uint64_t a = std::max(start, from), b = std::min(end, to);
        if (a < b)
            sum += b - a;
    }
    return sum;
}

} // namespace reelsift

namespace reelsift {

RunStream::RunStream(std::vector<ByteRun> runs) {
    for (const ByteRun& r : runs) {
        if (r.length == 0)
            continue;
        // Skipping empty runs keeps starts_ strictly increasing, so each position belongs to
        // exactly one run.
        runs_.push_back(r);
        starts_.push_back(size_);
        size_ += r.length;
    }
}

ByteRun RunStream::piece_at(std::uint64_t pos) const {
    if (pos >= size_)
        return {0, 0};
    // The last start not above `pos` marks its run: with lengths 100 and 50, position 120 lies 20
    // bytes into the second, with 30 left.
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
    const std::size_t i = static_cast<std::size_t>(it - starts_.begin()) - 1;
    const std::uint64_t within = pos - starts_[i];
    return {runs_[i].offset + within, runs_[i].length - within};
}

std::vector<ByteRun> RunStream::source_runs(std::uint64_t pos, std::uint64_t length) const {
    std::vector<ByteRun> out;
    while (length > 0 && pos < size_) {
        const ByteRun piece = piece_at(pos);
        const std::uint64_t n = std::min(piece.length, length);
        if (!out.empty() && out.back().offset + out.back().length == piece.offset)
            out.back().length += n;
        else
            out.push_back({piece.offset, n});
        pos += n;
        length -= n;
    }
    return out;
}

} // namespace reelsift
