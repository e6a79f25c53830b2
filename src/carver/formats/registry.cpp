/*
 * Keeps the signature rows in a vector and looks them up by exact key with a linear scan. at() and
 * keys() build on the same slots, and video_signatures() hands out one shared table made from the
 * per-format rows.
 */
#include "carver/formats/registry.h"

#include <algorithm>
#include <stdexcept>

namespace reelsift {

SignatureTable::SignatureTable(std::vector<Slot> slots) : slots_(std::move(slots)) {}

// The first slot with the key wins, and the pointer refers into slots_, so it lasts only as long
// as the table.
const SignatureEntry* SignatureTable::find(std::string_view key) const {
    for (const auto& slot : slots_)
        if (slot.key == key)
            return &slot.entry;
    return nullptr;
}

const SignatureEntry& SignatureTable::at(std::string_view key) const {
    if (const auto* entry = find(key))
        return *entry;
    throw std::out_of_range("no signature for " + std::string(key));
}

std::vector<std::string> SignatureTable::keys() const {
    std::vector<std::string> out;
    for (const auto& slot : slots_)
        out.push_back(slot.key);
    return out;
}

std::vector<std::string> SignatureTable::sorted_keys() const {
    auto out = keys();
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

SignatureTable* build_table() {
    return new SignatureTable({mp4_row(), avi_row(), matroska_row(), mov_row(), asf_row(),
                               flv_row(), threegp_row(), mpeg_ps_row(), mpeg_ts_row()});
}

} // namespace

const SignatureTable& video_signatures() {
    // A local static is initialized once, even when several threads make the first call together.
    static const SignatureTable* table = build_table();
    return *table;
}

} // namespace reelsift
