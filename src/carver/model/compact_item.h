// A found video as a scan posts it, with its texts shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "carver/model/item_records.h"

namespace reelsift {

// The text behind `text`, kept once for the life of the process: equal texts give the same
// object, so a pointer to it stands for the text and compares like it. For the few texts that
// every item of a scan repeats (its source path, its extension, its status); each distinct
// text stays in memory until the process ends.
const std::string& intern_text(std::string_view text);

// A found video as a scan posts it: its numbers and pointers to its shared texts, with no text
// of its own, so posting and taking millions of them allocates nothing per item. Its record
// (the eight keys, with the offset and size texts) is made when asked for.
struct CompactItem {
    std::int64_t id = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    const std::string* ext = nullptr;    // interned (intern_text)
    const std::string* status = nullptr; // interned
    const std::string* source = nullptr; // interned
    // Set only by a scan of free space that learnt more of the item; shared, never changed.
    std::shared_ptr<const ItemPlace> place{};

    // CarvedVideoItem(id, ext, offset, size, source, status).to_dict(), with the place's keys
    CarvedItemRecord record() const;
    bool operator==(const CompactItem&) const = default;
};

} // namespace reelsift
