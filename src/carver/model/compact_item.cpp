/*
 * Keeps one shared copy of each repeated text, and expands an item that merely points to such
 * texts into a record owning its strings.
 */
#include "carver/model/compact_item.h"

#include <mutex>
#include <unordered_set>

namespace reelsift {

const std::string& intern_text(std::string_view text) {
    // Transparent, as is `equal_to<>` below, so `find` hashes the view directly and a string is
    // built only for a new text.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view t) const {
            return std::hash<std::string_view>{}(t);
        }
    };
    struct Texts {
        std::mutex mutex;
        std::unordered_set<std::string, Hash, std::equal_to<>> set;
    };
    // Never destroyed: detached workers and messages may outlive every other static object.
    static Texts* texts = new Texts;
    std::lock_guard lock(texts->mutex);
    auto found = texts->set.find(text);
    if (found == texts->set.end())
        found = texts->set.emplace(text).first; // nodes stay where they are
    return *found;
}

CarvedItemRecord CompactItem::record() const {
    static const std::string none;
    const std::string& e = ext ? *ext : none;
    CarvedItemRecord r{id,
                       e,
                       offset,
                       format_offset_hex(offset),
                       size,
                       format_size_str(size),
                       status ? *status : none,
                       source ? *source : none};
    // Without a place, the record's `runs` stay empty and its `byte_runs()` falls back to one run
    // from `offset` and `size`.
    if (place) {
        r.name = place->name;
        r.modified = place->modified;
        r.runs = place->runs;
    }
    return r;
}

} // namespace reelsift
