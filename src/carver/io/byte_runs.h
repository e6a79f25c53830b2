// Runs of bytes of a source, and sets of them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace reelsift {

// A run of bytes of a source: its offset and length.
struct ByteRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRun&) const = default;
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
