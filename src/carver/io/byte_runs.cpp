#include "carver/io/byte_runs.h"

#include <algorithm>
#include <iterator>

namespace reelsift {

void ByteRunSet::add(std::uint64_t from, std::uint64_t to) {
    if (to <= from)
        return;
    // Merge with every range that touches [from, to).
    auto it = ranges_.upper_bound(from);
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
