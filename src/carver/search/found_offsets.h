// The set of file starts a scan has reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace reelsift {

// The file starts a scan has reported. One open-addressing table of offsets: inserting
// allocates only when the table grows, and a lookup is one multiply and a few probes.
class FoundOffsets {
public:
    FoundOffsets() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(std::uint64_t offset) const;
    std::size_t count(std::uint64_t offset) const { return contains(offset) ? 1 : 0; }
    // Adds `offset`; .second tells whether it was new.
    std::pair<std::uint64_t, bool> insert(std::uint64_t offset);
    template <class It> void insert(It first, It last) {
        for (; first != last; ++first)
            insert(*first);
    }
    void clear(); // keeps the table's memory for what comes next
    // Removes the offsets for which `drop` holds.
    template <class Pred> friend std::size_t erase_if(FoundOffsets& set, Pred drop) {
        std::vector<std::uint64_t> keep;
        set.for_each([&](std::uint64_t v) {
            if (!drop(v))
                keep.push_back(v);
        });
        const std::size_t removed = set.size_ - keep.size();
        if (removed > 0) {
            set.clear();
            set.insert(keep.begin(), keep.end());
        }
        return removed;
    }
    template <class F> void for_each(F&& f) const {
        for (std::uint64_t slot : slots_)
            if (slot != kEmpty)
                f(slot);
        if (has_empty_key_)
            f(kEmpty);
    }
    bool operator==(const FoundOffsets& other) const;

private:
    static constexpr std::uint64_t kEmpty = UINT64_MAX; // marks a free slot
    std::size_t slot_of(std::uint64_t offset) const;
    void grow();

    std::vector<std::uint64_t> slots_; // a power of two long, at most half full
    std::size_t size_ = 0;
    bool has_empty_key_ = false; // UINT64_MAX itself, kept beside the table
};

} // namespace reelsift
