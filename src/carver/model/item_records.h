// The records of what a scan finds, and the texts of their offsets and sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carver/model/byte_run.h"

namespace reelsift {

// What a file system tells of a found video, when the scan read it: the name and time of the
// deleted file whose data the video begins, and where its bytes lie when they are not one run
// from its offset.
struct ItemPlace {
    std::string name;          // the original name; empty when none is known
    std::string modified;      // "2024-07-09 13:45:20" (UTC when the file system says so)
    std::vector<ByteRun> runs; // in file order; empty: `size` bytes from the offset
    bool operator==(const ItemPlace&) const = default;
};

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
    // Only when known, after the eight keys: the original name and time, and the runs.
    std::string name{};
    std::string modified{};
    std::vector<ByteRun> runs{};

    bool operator==(const CarvedItemRecord&) const = default;
    // The item's bytes as runs of the source: its runs, or `size_bytes` from `offset_dec`.
    std::vector<ByteRun> byte_runs() const;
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
