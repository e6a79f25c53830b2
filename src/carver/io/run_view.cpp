/*
 * Translates logical file offsets into source offsets through two parallel vectors: the runs, and
 * the logical offset at which each one starts. Those starts ascend, so lookups find a run by
 * binary search, and reads then walk on from it. Placing or continuing the file rewrites the tail
 * of both vectors together and keeps tail_logical_ equal to the last run's start.
 */
#include "carver/io/run_view.h"

#include <algorithm>
#include <limits>

namespace reelsift {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

} // namespace

RunView::RunView(WalkReader& reader, std::uint64_t start)
    : RunView(reader, {{start, kMax - start}}, true) {}

RunView::RunView(WalkReader& reader, std::vector<ByteRun> runs, bool open_tail, std::uint64_t first)
    : reader_(reader), runs_(std::move(runs)), open_(open_tail) {
    std::uint64_t logical = first;
    for (ByteRun& run : runs_) {
        logical_.push_back(logical);
        // Saturates rather than wraps, so the starts stay in ascending order for the binary
        // searches.
        logical = run.length > kMax - logical ? kMax : logical + run.length;
    }
    if (open_ && !runs_.empty())
        runs_.back().length = kMax - runs_.back().offset;
    tail_logical_ = logical_.empty() ? 0 : logical_.back();
}

std::size_t RunView::read(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept {
    std::size_t done = 0;
    // The run before the first one starting past `at` holds it: with starts 0, 100 and 250, offset
    // 100 gives run 1.
    auto it = std::upper_bound(logical_.begin(), logical_.end(), at);
    if (it == logical_.begin())
        return 0;
    std::size_t i = static_cast<std::size_t>(it - logical_.begin()) - 1;
    while (done < size && i < runs_.size()) {
        const std::uint64_t pos = at + done;
        if (pos < at)
            break;
        const std::uint64_t into = pos - logical_[i];
        if (into >= runs_[i].length) {
            ++i;
            continue;
        }
        const std::uint64_t left = runs_[i].length - into;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(size - done, left));
        const std::size_t got = reader_.read(runs_[i].offset + into, out + done, want);
        done += got;
        // Going on to the next run after a short read would put its bytes at the wrong logical
        // offsets.
        if (got < want)
            break;
    }
    return done;
}

std::uint64_t RunView::end_within(std::uint64_t at, std::uint64_t length) noexcept {
    const std::uint64_t target = length > kMax - at ? kMax : at + length;
    if (runs_.empty())
        return at;
    const ByteRun& last = runs_.back();
    if (target <= tail_logical_)
        return target; // inside closed runs: the source held them when they were found
    if (!open_) {
        const std::uint64_t end = tail_logical_ + last.length;
        // When `at` is already past the closed end, the result is `at`, meaning nothing is
        // readable.
        return std::clamp(end, at, target);
    }
    // In the open run: as far as the source goes.
    const std::uint64_t from = std::max(at, tail_logical_);
    // The distance is the same on both sides: a tail at logical 100 and disk 5000 puts 150 at
    // 5050, and a source end of 5600 gives 700.
    const std::uint64_t disk_from = last.offset + (from - tail_logical_);
    const std::uint64_t disk_end = reader_.end_within(disk_from, target - from);
    return from + (disk_end - disk_from);
}

std::uint64_t RunView::disk_offset(std::uint64_t at) const {
    auto it = std::upper_bound(logical_.begin(), logical_.end(), at);
    if (it == logical_.begin())
        return runs_.empty() ? 0 : runs_.front().offset;
    const std::size_t i = static_cast<std::size_t>(it - logical_.begin()) - 1;
    const std::uint64_t into = std::min(at - logical_[i], runs_[i].length);
    return runs_[i].offset + into;
}

void RunView::place(std::uint64_t logical, std::uint64_t disk) {
    // Also creates the single entry when the view has no runs.
    runs_.resize(1);
    logical_.resize(1);
    runs_[0] = {disk, kMax - disk};
    logical_[0] = logical;
    tail_logical_ = logical;
    open_ = true;
}

void RunView::continue_at(std::uint64_t at, std::uint64_t disk) {
    // Drop what lies at or past `at`, then open a run at `disk`.
    while (!runs_.empty() && logical_.back() >= at && runs_.size() > 1) {
        runs_.pop_back();
        logical_.pop_back();
    }
    if (!runs_.empty()) {
        // `at` must not lie before the first run's start, or this subtraction wraps. Zero is
        // possible only for the first run, since later ones starting at `at` were dropped above.
        const std::uint64_t keep = at - logical_.back();
        runs_.back().length = keep;
        if (keep == 0) {
            runs_.pop_back();
            logical_.pop_back();
        }
    }
    logical_.push_back(at);
    runs_.push_back({disk, kMax - disk});
    tail_logical_ = at;
    open_ = true;
}

std::vector<ByteRun> RunView::runs_until(std::uint64_t end) const {
    std::vector<ByteRun> out;
    for (std::size_t i = 0; i < runs_.size() && logical_[i] < end; ++i) {
        // Cuts an open run's huge length down to `end`.
        const std::uint64_t length = std::min(runs_[i].length, end - logical_[i]);
        if (!out.empty() && out.back().offset + out.back().length == runs_[i].offset)
            out.back().length += length; // a continuation right after its piece: one run
        else
            out.push_back({runs_[i].offset, length});
    }
    return out;
}

} // namespace reelsift
