// The nine video container formats the scanner knows, and the records of what it finds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carver/formats/format_unit.h"

namespace reelsift {

struct SignatureEntry {
    std::string name;
    std::vector<std::string> header_patterns;     // searched in this order
    std::uint64_t header_offset = 0;              // distance of a pattern from the file start
    std::optional<std::string> secondary_pattern; // ".avi" only: 8 bytes after "RIFF"
    std::string description;
    // The format's acceptance test, header estimate and structure walk (formats/*.cpp).
    const FormatUnit* unit = nullptr;
};

// Read-only table keyed by extension (".mp4"); iteration follows the table's own order.
class SignatureTable {
public:
    struct Slot {
        std::string key;
        SignatureEntry entry;
    };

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
inline const SignatureTable& VIDEO_SIGNATURES = video_signatures();

// The flat record of one found video, as the window keeps and shows it.
struct CarvedItemRecord {
    std::int64_t id = 0;
    std::string ext;
    std::uint64_t offset_dec = 0;
    std::string offset_hex;
    std::uint64_t size_bytes = 0;
    std::string size_str;
    std::string status;
    std::string source;

    bool operator==(const CarvedItemRecord&) const = default;
};

class CarvedVideoItem {
public:
    CarvedVideoItem(std::int64_t item_id, std::string extension, std::uint64_t offset,
                    std::uint64_t estimated_size, std::string source_path,
                    std::string status = "Detectado");

    CarvedItemRecord to_dict() const;

    std::int64_t item_id;
    std::string extension;
    std::uint64_t offset;
    std::string offset_hex;
    std::uint64_t estimated_size;
    double size_mb;
    std::string source_path;
    std::string status;
};

// Text helpers (g++ 12 has no <format>).
std::string format_offset_hex(std::uint64_t offset);   // "0x{offset:010X}"
std::string format_thousands(std::uint64_t value);     // "{value:,}"
std::string format_fixed(double value, int decimals);  // "{value:.Nf}", always with '.'
std::string format_size_str(std::uint64_t size_bytes); // "{mb:.2f} MB ({size:,} B)"

} // namespace reelsift
