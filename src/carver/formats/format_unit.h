// Everything the scanner knows about one container format, in one place: the signature table's
// rows point at these units (formats/*.cpp, one file per format).
#pragma once

#include <cstdint>
#include <string_view>

namespace reelsift {

class EstimateSource;
class WalkReader;
struct SignatureEntry;

// How a scan sizes what it finds: `header` reads a size from the container's header (the
// default); `exact` walks the whole structure.
enum class SizeMode { header, exact };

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
    // Of a truncated structure: the bytes from `start` the walk confirmed packet by packet or
    // box by box before the source ran out (0 where it could confirm nothing but a header).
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
};

extern const FormatUnit kMp4Format;      // .mp4, .mov, .3gp
extern const FormatUnit kAviFormat;      // .avi
extern const FormatUnit kMatroskaFormat; // .mkv
extern const FormatUnit kAsfFormat;      // .wmv
extern const FormatUnit kFlvFormat;      // .flv
extern const FormatUnit kMpegPsFormat;   // .mpg
extern const FormatUnit kMpegTsFormat;   // .ts

} // namespace reelsift
