// Images that hold videos in pieces, laid out as a card's allocator leaves them: gaps of other
// deleted data between the pieces, two recordings whose clusters alternate, the index written
// after the data, one cluster overwritten. Every piece starts and ends on a cluster boundary
// of the image (the last piece of a video ends with the video). Deterministic for one seed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "carver/io/sector_reader.h"
#include "test_support.h"

namespace reelsift::test {

// One short clip of a container, made by ffmpeg; `ext` is the key the scan labels it with.
struct Clip {
    std::string name; // "mp4", "webm", "m2ts", ...
    std::string ext;  // ".mp4", ".mkv", ".ts", ...
    Bytes bytes;
};

// Clips of every container the scan knows (mp4, mov, 3gp, avi, mkv, webm, wmv, flv, mpg, ts,
// m2ts), each about `seconds` long, with sound where the container usually carries it. Made
// once per folder: later calls read what is there.
std::vector<Clip> container_clips(const std::filesystem::path& folder, double seconds = 4.0);

enum class Layout {
    gaps,        // each video in pieces of 1 to 6 clusters, gaps of 1 to 4 clusters of noise
    alternating, // two videos written at once: a piece of one, then a piece of the other
    index_after, // the video's first cluster and its last piece (where the index is) come
                 // after the rest, past a gap: an MP4 with "moov" last reads "mdat" first
    overwritten, // one video in one run, one cluster in its middle replaced by noise
    photo_gaps,  // as gaps, each gap a photo: its first cluster starts with a JPEG header
    photo_tails, // as photo_gaps, the gap's first cluster the coded data of another photo's
                 // tail (every 0xFF stuffed), the photo starting in the cluster after it
    steps,       // two videos written at once in appends of 8 clusters each, as a camera
                 // that records two streams takes clusters: every piece but the last of each
                 // video is 8 clusters long
};
const char* layout_name(Layout layout);

// Where one video's bytes lie on the image: its pieces in file order.
struct PlacedVideo {
    std::string name;
    std::string ext;
    Bytes bytes;               // the video as it was written (before any overwrite)
    std::vector<ByteRun> runs; // pieces on the image, in file order
    std::uint64_t damaged = 0; // overwritten: the image offset of the lost cluster, else 0
    std::uint64_t start() const { return runs.front().offset; }
};

struct FragmentedImage {
    Bytes image;
    std::vector<PlacedVideo> videos;
};

// Lays `clips` out by `layout` on a grid of `cluster` bytes (4096, 32768, or 512 for a bare
// image whose pieces fall on any sector), starting with a few clusters of noise and ending
// with some. `alternating` pairs the clips one with the next.
FragmentedImage lay_out(Layout layout, const std::vector<Clip>& clips, std::size_t cluster,
                        std::uint32_t seed);

// `n` bytes of noise, the same for one seed.
Bytes noise(std::size_t n, std::uint32_t seed);

// The bytes of `runs` on `image`, one after the other.
Bytes bytes_of_runs(const Bytes& image, const std::vector<ByteRun>& runs);

} // namespace reelsift::test
