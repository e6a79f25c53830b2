// Following a found video unit by unit through the source, and where a unit does not check
// out, looking for the clusters where its bytes go on: the next piece of a file that the
// writer put elsewhere (gaps of other data, two recordings written at once, the index written
// last). A piece starts on the cluster grid; on a bare image, where the grid is not known,
// grids from 64 KiB down to a sector are tried, coarsest first. A
// continuation is taken only when the units that follow it verify; clusters that another item
// claims are never taken. The work per break and per scan is bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "carver/formats/format_unit.h"
#include "carver/io/sector_reader.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

struct ReassemblyLimits {
    // The cluster size when known (a file system's), else 0: the grid is inferred from where
    // the breaks of the scan's files lie. Cluster boundaries lie at `grid_origin` + k × `grid`.
    std::uint64_t grid = 0;
    std::uint64_t grid_origin = 0;
    std::uint64_t forward = 64ULL << 20;  // searched after a break
    std::uint64_t backward = 16ULL << 20; // then before it
    std::uint64_t near = 4ULL << 20;      // each way, searched first
    std::uint64_t verify_bytes = 16384;   // a continuation verifies at least this far
    std::uint64_t verify_units = 2;       // and at least these units
    std::uint64_t max_pieces = 4096;      // per item
};

// The grids a bare image's clusters may have, tried as its cluster size: 1 KiB to 1 MiB (a
// sector, 512 B, is always possible).
inline constexpr std::size_t kGridSizes = 11;

// What is left of a scan's work for the search (candidate places looked at), the coarsest grid
// a continuation was found on so far, and what the breaks of the scan's files tell of its
// cluster size where no file system gives it: per grid of 1 KiB << k, how many breaks a
// boundary of that grid explains (the continuation moved by whole clusters of it, and the
// break can lie on it), and how many it does not.
struct ReassemblyBudget {
    std::uint64_t probes = 1ULL << 26;
    std::uint64_t grid = 0;
    std::array<std::uint32_t, kGridSizes> explained{};
    std::array<std::uint32_t, kGridSizes> unexplained{};
    // Every file starts on a cluster boundary: per grid, how many of the videos followed so
    // far start on it and how many do not. The breaks alone cannot tell a grid that is too
    // coarse: the pieces of a file written in fixed steps all lie as its start does.
    std::array<std::uint32_t, kGridSizes> starts_on{};
    std::array<std::uint32_t, kGridSizes> starts_off{};
    // What the breaks tell of the writer's allocation step, counted from each file's start (a
    // camera that takes clusters in runs of a fixed size, so that every piece but the last is
    // a multiple of it): per step S = 1 KiB << k, how many breaks a multiple of S from their
    // file's start explains and how many it does not, and per finer step s = 1 KiB << j, the
    // evidence (in sixteenths of a bit) that pieces end on multiples of S rather than only of s.
    std::array<std::uint32_t, kGridSizes> step_explained{};
    std::array<std::uint32_t, kGridSizes> step_unexplained{};
    std::array<std::array<std::uint64_t, kGridSizes>, kGridSizes> step_evidence{};
};

// One break of a video in pieces: where its units say the piece before may end, and where
// the file goes on. Past the failed unit every candidate maps the file's bytes to the same
// place on the source (the continuation moves with the break), so which candidate it was only
// the bytes between them could tell, and nothing checks those: the cluster grid decides, else
// the writer's allocation step (pieces of a fixed multiple of clusters from the file's start),
// else another file that begins right after one of them.
struct ItemBreak {
    std::uint64_t unit = 0;           // logical offset of the unit that failed
    std::uint64_t shift = 0;          // the continuation's disk - logical, minus the piece's
    std::uint64_t piece_offset = 0;   // disk offset minus logical offset in the piece before
    std::vector<std::uint64_t> where; // logical offsets the break may lie at (sector grid)
    bool too_many = false;            // more candidates than are kept: none is sure
    // The one place after which another file begins (a photo's or a video's first bytes, of a
    // kind the file's own stream does not carry), when the bytes between it and the earlier
    // places show no sign of a third file: where a writer that fills the free clusters in
    // order stopped, on reaching a file in use. 0: none.
    std::uint64_t before_file = 0;
    std::uint64_t disk(std::uint64_t logical) const { return logical + piece_offset; }
};

// `claimed(from, to)`: whether any byte of [from, to) on the source belongs to another item.
using ClaimedRange = std::function<bool(std::uint64_t from, std::uint64_t to)>;

struct FollowedItem {
    enum class Outcome {
        none,        // the format has no unit chain, or its header does not check out
        complete,    // every unit verified, in one run
        reassembled, // every unit verified, in more than one run
        truncated,   // verified up to where no continuation was found
    };
    Outcome outcome = Outcome::none;
    std::vector<ByteRun> runs; // the file's pieces on the source, in file order
    std::uint64_t size = 0;    // its logical size: the bytes of `runs`
    // Units that bind to earlier ones (a counter, a size chain, an index entry): 0 means that
    // nothing past the header verified.
    std::uint64_t bound_units = 0;
    bool gave_up = false; // the search stopped for its bounds, not for want of a continuation
    // Cut at a break that has one place on a grid the scan's breaks do not yet make sure.
    bool unsure = false;

    // As followed, before its breaks were placed on the grid (place_breaks).
    std::vector<ItemBreak> breaks;
    std::vector<ByteRun> found_runs;
    std::uint64_t followed_size = 0;
    // Where it was cut for want of a continuation: the last piece's logical start and the last
    // byte its units checked (0: not cut so).
    std::uint64_t cut_from = 0;
    std::uint64_t cut_at = 0;
    // A stream that may end anywhere, taken as ended where a unit failed and no continuation
    // was found: the last byte its units checked (0: not ended so).
    std::uint64_t open_end = 0;
    bool followed_whole = false;
};

// Follows the video that `walk` found as the format of `ext`. Never fails.
FollowedItem follow_item(WalkReader& reader, std::string_view ext, const WalkResult& walk,
                         const ClaimedRange& claimed, const ReassemblyLimits& limits,
                         ReassemblyBudget& budget) noexcept;

// Adds the breaks of `item` to what `budget` knows of the scan's cluster grid.
void learn_grid(const FollowedItem& item, const ReassemblyLimits& limits, ReassemblyBudget& budget);
// Places the breaks of `item` on the grid as `budget` knows it now: its runs, size, outcome
// and whether more breaks could place it further.
void place_breaks(FollowedItem& item, const ReassemblyLimits& limits,
                  const ReassemblyBudget& budget);

// The record's status: "Completo", "Reensamblado (N fragmentos)" or "Truncado".
std::string followed_status(const FollowedItem& item);

// A hit as exact sizes list it, from its walk: followed unit by unit where its format has
// units to follow, else as walked. A hit past whose header nothing verifies is not listed.
struct ExactItem {
    bool listed = false;
    std::uint64_t start = 0;
    std::uint64_t size = 0;    // its logical size
    std::string status;        // "Completo", "Reensamblado (N fragmentos)", "Truncado"
    std::vector<ByteRun> runs; // its pieces on the source, in file order
    // What it takes in: the hits inside are part of it (its verified pieces; nothing where
    // only a header estimate gave its size). No other video's continuation is looked for there.
    std::vector<ByteRun> claims;
    // Where no hit is walked again, though no item claims it: the part of a structure that its
    // walk checked link by link, when nothing past its header verified as a unit (a chain of
    // headers inside headers is walked once, not once per header).
    ByteRun walked{};
    bool gave_up = false; // the search for a continuation stopped at its bounds
    // Cut at a break that more breaks of the scan may yet place (FollowedItem::unsure): the
    // video as followed, to be placed again (place_again).
    bool unsure = false;
    std::shared_ptr<FollowedItem> followed;
};
// Places an unsure item's breaks again, on the grid as `budget` knows it now.
void place_again(ExactItem& item, const ReassemblyLimits& limits, const ReassemblyBudget& budget);
ExactItem exact_item(WalkReader& reader, std::string_view ext, const WalkResult& walk,
                     const ClaimedRange& claimed, const ReassemblyLimits& limits,
                     ReassemblyBudget& budget) noexcept;

// The STATUS text of an item whose search for a continuation stopped at its bounds.
std::string gave_up_text(std::uint64_t start);

} // namespace reelsift
