// Everything the scanner knows about one container format, in one place: each format's file
// (formats/*.cpp) gives its table rows (patterns, name, description, header offset) and its unit
// (acceptance test, header estimate, fallback size, structure walk); registry.cpp lists the rows.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carver/model/scan_options.h"

namespace reelsift {

class EstimateSource;
class WalkReader;
struct FormatUnit;

// The size a header estimate gives when the header cannot tell, unless the format has its own.
inline constexpr std::uint64_t kDefaultEstimate = 15728640; // 15 MiB: MKV, MPG, TS, others

// One row of the signature table.
struct SignatureEntry {
    std::string name;
    std::vector<std::string> header_patterns;     // searched in this order
    std::uint64_t header_offset = 0;              // distance of a pattern from the file start
    std::optional<std::string> secondary_pattern; // ".avi" only: 8 bytes after "RIFF"
    std::string description;
    // The format's acceptance test, header estimate and structure walk.
    const FormatUnit* unit = nullptr;
};

// A row and its extension key (".mp4").
struct FormatRow {
    std::string key;
    SignatureEntry entry;
};

// A pattern given as bytes.
inline std::string pattern_bytes(std::initializer_list<unsigned char> list) {
    return std::string(list.begin(), list.end());
}

// What a structure walk found from a hit.
struct WalkResult {
    enum class End {
        none,      // no structure of this format starts there
        complete,  // the walk reached the structure's own end
        truncated, // the source ran out first
        broken,    // the structure stopped making sense before its end
    };
    End end = End::none;
    std::uint64_t start = 0; // the file's first byte; before the hit for a prefixed format
    std::uint64_t size = 0;  // bytes from `start`, never past the source's end
    // Of a truncated or broken structure: the bytes from `start` the walk confirmed packet by
    // packet, box by box or tag by tag before the source ran out or the structure stopped
    // making sense (0 where it could confirm nothing but a header).
    std::uint64_t verified = 0;
    // MP4 family: the "moov" box found by the walk (offset 0 when there was none).
    std::uint64_t index_offset = 0;
    std::uint64_t index_size = 0;
};

struct FormatUnit {
    // The acceptance test of a hit at `match` in the chunk; nullptr accepts every hit.
    bool (*accept)(std::string_view chunk, std::size_t match, const SignatureEntry& entry,
                   SizeMode mode) = nullptr;
    // The header estimate; never fails. nullptr: the 15 MiB default, nothing read.
    std::uint64_t (*estimate)(const EstimateSource& source, std::uint64_t start) noexcept = nullptr;
    // The structure walk from a file start; never fails, reads nothing past the source's end.
    WalkResult (*walk)(WalkReader& reader, std::uint64_t start) noexcept = nullptr;
    // What the header estimate gives, and the scan without one, when the header cannot tell.
    std::uint64_t fallback_size = kDefaultEstimate;
};

extern const FormatUnit kMp4Format;      // .mp4, .mov, .3gp
extern const FormatUnit kAviFormat;      // .avi
extern const FormatUnit kMatroskaFormat; // .mkv
extern const FormatUnit kAsfFormat;      // .wmv
extern const FormatUnit kFlvFormat;      // .flv
extern const FormatUnit kMpegPsFormat;   // .mpg
extern const FormatUnit kMpegTsFormat;   // .ts

// The formats' rows, each from its format's file.
FormatRow mp4_row();
FormatRow mov_row();
FormatRow threegp_row();
FormatRow avi_row();
FormatRow matroska_row();
FormatRow asf_row();
FormatRow flv_row();
FormatRow mpeg_ps_row();
FormatRow mpeg_ts_row();

// The header estimates of the formats that have one.
std::uint64_t estimate_avi_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_mp4_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_wmv_size(const EstimateSource& source, std::uint64_t start) noexcept;
std::uint64_t estimate_flv_size(const EstimateSource& source, std::uint64_t start) noexcept;

} // namespace reelsift
