// The nine video container formats the scanner knows, in the order of the signature table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "carver/formats/format_unit.h"

namespace reelsift {

// Read-only table keyed by extension (".mp4"); iteration follows the table's own order.
class SignatureTable {
public:
    using Slot = FormatRow;

    explicit SignatureTable(std::vector<Slot> slots);

    const SignatureEntry* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    const SignatureEntry& at(std::string_view key) const; // throws std::out_of_range

    std::vector<std::string> keys() const; // table order
    std::vector<std::string>
    sorted_keys() const; // ascending character order, as the window offers them

    auto begin() const { return slots_.begin(); }
    auto end() const { return slots_.end(); }
    std::size_t size() const { return slots_.size(); }

private:
    std::vector<Slot> slots_;
};

// Built on first use and never destroyed, so detached workers may read it while the process ends.
const SignatureTable& video_signatures();

} // namespace reelsift
