// Runs of bytes of a source, and sets of them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "carver/model/byte_run.h"

namespace reelsift {

// Runs of a source read one after the other as one stream of bytes (the free space of a
// disk, a fragmented file): each stream position stands for one source offset.
class RunStream {
public:
    explicit RunStream(std::vector<ByteRun> runs); // runs of no bytes are dropped
    std::uint64_t size() const { return size_; }
    const std::vector<ByteRun>& runs() const { return runs_; }
    // The source offset of stream position `pos` (< size()), and how many stream bytes follow
    // it in the same run.
    ByteRun piece_at(std::uint64_t pos) const;
    std::uint64_t source_offset(std::uint64_t pos) const { return piece_at(pos).offset; }
    // The source runs that hold stream bytes [pos, pos + length), cut at the stream's end;
    // runs that touch on the source are joined.
    std::vector<ByteRun> source_runs(std::uint64_t pos, std::uint64_t length) const;

private:
    std::vector<ByteRun> runs_;
    std::vector<std::uint64_t> starts_; // stream position of each run
    std::uint64_t size_ = 0;
};

// A set of byte ranges; ranges that touch or overlap are merged.
class ByteRunSet {
public:
    void add(std::uint64_t from, std::uint64_t to);
    std::vector<ByteRun> runs() const; // in offset order
    std::uint64_t total() const;
    std::uint64_t total_in(std::uint64_t from, std::uint64_t to) const;

private:
    std::map<std::uint64_t, std::uint64_t> ranges_; // start -> end
};

} // namespace reelsift
