// The MP4 family's help for thumbnails of files whose index comes last.
#pragma once

#include <cstdint>

#include "carver/io/sector_reader.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

inline constexpr std::uint64_t kMaxPreviewIndex = 67108864; // 64 MiB: a "moov" larger is left

// `head` holds the first bytes of the MP4 that starts at `start`. When the file's "moov" lies
// wholly or partly beyond them, `head` is cut where that "moov" starts, if it starts inside,
// the top-level box that runs past its end is shortened to end with it, and the whole "moov" is
// appended: a file a decoder opens, whose sample offsets into the head are still right.
// Returns false, leaving `head` as it was, when there is nothing to add or it cannot be read.
bool add_mp4_index(WalkReader& reader, std::uint64_t start, Bytes& head) noexcept;

} // namespace reelsift
