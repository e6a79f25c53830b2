/*
 * Keeps a set of 64-bit offsets in one table, probing from a hashed slot to the next until the
 * offset or a free slot turns up. That loop ends only because insert grows the table before it
 * probes, so a free slot remains. The value that marks free slots is held as a flag instead, and
 * size_ counts it too.
 */
#include "carver/search/found_offsets.h"

#include <algorithm>

namespace reelsift {

std::size_t FoundOffsets::slot_of(std::uint64_t offset) const {
    // Fibonacci hashing: the high bits of the product spread nearby offsets apart.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>((offset * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
    while (slots_[i] != kEmpty && slots_[i] != offset)
        i = (i + 1) & mask;
    return i;
}

bool FoundOffsets::contains(std::uint64_t offset) const {
    if (offset == kEmpty)
        return has_empty_key_;
    return !slots_.empty() && slots_[slot_of(offset)] == offset;
}

std::pair<std::uint64_t, bool> FoundOffsets::insert(std::uint64_t offset) {
    if (offset == kEmpty) {
        const bool added = !has_empty_key_;
        has_empty_key_ = true;
        size_ += added ? 1 : 0;
        return {offset, added};
    }
    // With 32 held in 64 slots, 33 * 2 > 64 doubles the table first.
    if ((size_ + 1) * 2 > slots_.size())
        grow();
    const std::size_t i = slot_of(offset);
    if (slots_[i] == offset)
        return {offset, false};
    slots_[i] = offset;
    ++size_;
    return {offset, true};
}

void FoundOffsets::grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), kEmpty);
    old.swap(slots_);
    for (std::uint64_t v : old)
        if (v != kEmpty)
            slots_[slot_of(v)] = v;
}

void FoundOffsets::clear() {
    std::fill(slots_.begin(), slots_.end(), kEmpty); // the table keeps its size
    size_ = 0;
    has_empty_key_ = false;
}

bool FoundOffsets::operator==(const FoundOffsets& other) const {
    if (size_ != other.size_)
        return false;
    // Sizes are equal and no offset repeats, so containment one way is enough.
    bool same = true;
    for_each([&](std::uint64_t v) { same = same && other.contains(v); });
    return same;
}

} // namespace reelsift
