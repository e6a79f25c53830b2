// Runs of bytes of a source, and sets of them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "carver/model/byte_run.h"

namespace reelsift {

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
