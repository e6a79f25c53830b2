#include "carver/scan/reassembly.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "carver/formats/unit_chain.h"
#include "carver/io/run_view.h"
#include "carver/model/item_records.h"
#include "carver/scan/size_estimation.h"

namespace reelsift {

namespace {

// The largest power of two (up to 1 MiB) that divides `x`.
std::uint64_t alignment(std::uint64_t x) {
    constexpr std::uint64_t kMaxAlignment = 1048576;
    return x == 0 ? kMaxAlignment : std::min(kMaxAlignment, x & (~x + 1));
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Places where a failed unit fits that are kept for one break, and breaks inside a unit tried
// per grid (each searched on its own).
constexpr std::size_t kMaxFitting = 65536;
constexpr std::size_t kMaxInsideBreaks = 4;
// How far a continuation is followed to the end of the structure it lies in.
constexpr std::uint64_t kCheckpointReach = 8ULL << 20;

struct Continuation {
    std::uint64_t at;   // logical offset where the new piece starts
    std::uint64_t disk; // and where it lies on the source
};

constexpr std::uint64_t kSector = 512;
// A place for a break is taken on an inferred grid when the odds that a finer grid is the
// true one are below 2^-this.
constexpr std::uint32_t kEvidenceBits = 10;
// Breaks the scan's grid must explain before continuations are looked for on it alone.
constexpr std::uint32_t kBreaksToSearchOnly = 8;

// The grid of 1 KiB << k.
std::uint64_t grid_of(std::size_t k) {
    return std::uint64_t(1024) << k;
}

bool on_grid(std::uint64_t disk, std::uint64_t grid, const ReassemblyLimits& limits) {
    const std::uint64_t origin = limits.grid > 0 ? limits.grid_origin % grid : 0;
    return (disk - origin) % grid == 0;
}

// Whether a boundary of `grid` explains break `b`: the continuation moved by a whole number of
// its clusters, and the break can lie on it.
bool explains(const ItemBreak& b, std::uint64_t grid, const ReassemblyLimits& limits) {
    if (b.shift % grid != 0 && (~b.shift + 1) % grid != 0)
        return false;
    return std::any_of(b.where.begin(), b.where.end(),
                       [&](std::uint64_t at) { return on_grid(b.disk(at), grid, limits); });
}

// The cluster size: the file system's, else the coarsest grid that explains the breaks of the
// scan's files so far, with how many breaks it explains, and on which the scan's videos start,
// the one at `start` among them. A few breaks or starts it does not explain (a continuation
// that verified by chance, a piece of a stream listed on its own) do not refute it: those
// breaks find no place on it, and their files are cut there.
std::pair<std::uint64_t, std::uint32_t>
inferred_grid(const ReassemblyLimits& limits, const ReassemblyBudget& budget, std::uint64_t start) {
    if (limits.grid > 0)
        return {limits.grid, 0};
    std::pair<std::uint64_t, std::uint32_t> best{kSector, 0};
    for (std::size_t k = 0; k < kGridSizes; ++k) {
        const std::uint32_t explained = budget.explained[k];
        if (explained == 0 || budget.unexplained[k] > std::max<std::uint32_t>(2, explained / 4) ||
            budget.starts_off[k] > std::max<std::uint32_t>(2, budget.starts_on[k] / 4) ||
            start % grid_of(k) != 0)
            break;
        best = {grid_of(k), explained};
    }
    return best;
}

// Where break `b` lies on `grid`, if one place only.
std::optional<std::uint64_t> place_on(const ItemBreak& b, std::uint64_t grid,
                                      const ReassemblyLimits& limits) {
    if (b.too_many)
        return std::nullopt;
    std::optional<std::uint64_t> found;
    for (const std::uint64_t at : b.where) {
        if (!on_grid(b.disk(at), grid, limits))
            continue;
        if (found)
            return std::nullopt; // two places: it cannot be told which
        found = at;
    }
    return found;
}

// Where break `b` lies, when that is sure: the one place on `grid` (the cluster size as
// inferred_grid() tells it, with the number of breaks that told it). An inferred grid may be
// a multiple of the true one by chance: each break it explains moved by whole clusters of it,
// which a grid h below it does with odds h / grid. So the place must stay the one place on
// the finer grids down to where those odds, over all the breaks, fall below 2^-10.
std::optional<std::uint64_t> sure_place(const ItemBreak& b, std::uint64_t grid,
                                        std::uint32_t breaks_told, const ReassemblyLimits& limits) {
    const std::optional<std::uint64_t> at = place_on(b, grid, limits);
    if (!at || limits.grid > 0 || grid == kSector)
        return at;
    std::uint64_t finest = grid; // the finest grid on which `at` is still the one place
    while (finest > kSector && place_on(b, finest / 2, limits) == at)
        finest /= 2;
    if (finest == kSector)
        return at;
    std::uint64_t bits_per_break = 0; // log2(grid / (finest / 2))
    for (std::uint64_t g = finest / 2; g < grid; g *= 2)
        ++bits_per_break;
    if (std::uint64_t(breaks_told) * bits_per_break >= kEvidenceBits)
        return at;
    return std::nullopt;
}

std::uint64_t item_start(const FollowedItem& item) {
    return item.found_runs.empty() ? 0 : item.found_runs.front().offset;
}

// Evidence is counted in sixteenths of a bit.
constexpr std::uint64_t kEvidenceUnits = 16;

// Whether logical `at` of break `b` is a multiple of `step` from its file's start, on the file
// system's cluster grid where one is known.
bool on_step(const ItemBreak& b, std::uint64_t at, std::uint64_t step,
             const ReassemblyLimits& limits) {
    return at % step == 0 && (limits.grid == 0 || on_grid(b.disk(at), limits.grid, limits));
}

// Per step 1 KiB << k: how many of the places break `b` may lie at are a multiple of that step
// from its file's start (and on the file system's cluster grid, where one is known).
std::array<std::uint32_t, kGridSizes> step_places(const ItemBreak& b,
                                                  const ReassemblyLimits& limits) {
    std::array<std::uint32_t, kGridSizes> n{};
    for (const std::uint64_t at : b.where)
        for (std::size_t k = 0; k < kGridSizes && on_step(b, at, grid_of(k), limits); ++k)
            ++n[k];
    return n;
}

// Whether the writer's allocation step is sure to be 1 KiB << k (or a multiple of it) for
// `item`, on cluster grid `grid`: that step explains every break of the item and all but a
// few of the scan's, and the scan's breaks give odds of at least 2^10 to 1 against every finer
// step down to the cluster grid.
bool step_sure(std::size_t k, std::uint64_t grid, const FollowedItem& item,
               const ReassemblyLimits& limits, const ReassemblyBudget& budget) {
    const std::uint32_t told = budget.step_explained[k];
    if (told < kBreaksToSearchOnly || budget.step_unexplained[k] > told / 16)
        return false;
    for (std::size_t j = 0; j < k; ++j)
        if (grid_of(j) >= grid && budget.step_evidence[k][j] < kEvidenceBits * kEvidenceUnits)
            return false;
    return std::all_of(item.breaks.begin(), item.breaks.end(), [&](const ItemBreak& b) {
        return b.too_many || step_places(b, limits)[k] > 0;
    });
}

// Where break `b` of `item` lies, when the cluster grid leaves several places but the writer's
// allocation step, as the scan's breaks make it sure, leaves one.
std::optional<std::uint64_t> step_place(const ItemBreak& b, const FollowedItem& item,
                                        std::uint64_t grid, const ReassemblyLimits& limits,
                                        const ReassemblyBudget& budget) {
    if (b.too_many)
        return std::nullopt;
    const std::array<std::uint32_t, kGridSizes> n = step_places(b, limits);
    for (std::size_t k = 0; k < kGridSizes; ++k) {
        if (grid_of(k) <= grid)
            continue;
        if (n[k] == 0)
            return std::nullopt;
        if (n[k] > 1 || !step_sure(k, grid, item, limits, budget))
            continue;
        for (const std::uint64_t at : b.where)
            if (on_step(b, at, grid_of(k), limits))
                return at;
    }
    return std::nullopt;
}

// Whether a coarser allocation step than `grid` would leave break `b` one place.
bool step_may_place(const ItemBreak& b, std::uint64_t grid, const ReassemblyLimits& limits) {
    if (b.too_many)
        return false;
    const std::array<std::uint32_t, kGridSizes> n = step_places(b, limits);
    for (std::size_t k = 0; k < kGridSizes; ++k)
        if (grid_of(k) > grid && n[k] == 1)
            return true;
    return false;
}

class Follower {
public:
    Follower(WalkReader& reader, const ClaimedRange& claimed, const ReassemblyLimits& limits,
             ReassemblyBudget& budget)
        : reader_(reader), claimed_(claimed), limits_(limits), budget_(budget) {}

    bool gave_up = false;

    std::vector<ItemBreak> breaks;
    std::size_t kept = 0; // candidate places kept over all breaks

    // Records the break that `c` mends: every sector boundary between the last byte the units
    // checked and the first that failed where the piece may end, with the continuation moved
    // by as much, such that neither side takes bytes another item holds or the file's own, and
    // the failed unit still fits.
    void record(UnitChain& chain, RunView& view, const Continuation& c) {
        ItemBreak b;
        b.unit = chain.next();
        const std::uint64_t lo = std::max(chain.sure_checked(), view.tail_logical());
        const std::uint64_t hi = std::max(chain.failed_at(), b.unit);
        b.piece_offset = view.disk_offset(view.tail_logical()) - view.tail_logical();
        // The continuation maps logical x (>= c.at) to c.disk + x - c.at.
        b.shift = (c.disk - c.at) - b.piece_offset;
        const std::uint64_t start = lo + (kSector - b.disk(lo) % kSector) % kSector;
        for (std::uint64_t at = start; at <= hi; at += kSector) {
            if (b.where.size() >= kMaxCandidates || kept >= kMaxKept) {
                b.too_many = true;
                break;
            }
            if (at == c.at || candidate(chain, view, b, lo, at)) {
                b.where.push_back(at);
                ++kept;
            }
        }
        if (std::find(b.where.begin(), b.where.end(), c.at) == b.where.end())
            b.where.push_back(c.at); // off the sector grid (a packet-aligned piece)
        if (!b.too_many && b.where.size() > 1)
            bound_by_next_file(view, b, lo);
        breaks.push_back(std::move(b));
    }

private:
    // Another file's first bytes at a place where the piece may end: the piece ends there at
    // the latest, so the places after it go. When the stream's own bytes before the break do
    // not carry that kind of start and the bytes between the earlier places and it do not look
    // like a photo's coded data (a third file's tail), that place is the one.
    void bound_by_next_file(RunView& view, ItemBreak& b, std::uint64_t lo) {
        std::sort(b.where.begin(), b.where.end());
        for (std::size_t i = 0; i < b.where.size(); ++i) {
            const std::uint64_t at = b.where[i];
            std::uint8_t head[16];
            if (reader_.read(b.disk(at), head, sizeof head) != sizeof head)
                continue;
            const FileStart kind = file_start(head);
            if (kind == FileStart::none)
                continue;
            b.where.resize(i + 1);
            if (!carries(view, lo, kind) &&
                !looks_like_photo_data(b.disk(b.where.front()), b.disk(at)))
                b.before_file = at;
            return;
        }
    }

    enum class FileStart { none, jpeg, other };
    static FileStart file_start(const std::uint8_t* h) {
        const auto is = [&](std::string_view s, std::size_t at = 0) {
            return std::equal(s.begin(), s.end(), h + at,
                              [](char c, std::uint8_t x) { return std::uint8_t(c) == x; });
        };
        if (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF &&
            ((h[3] >= 0xE0 && h[3] <= 0xEF) || h[3] == 0xDB || h[3] == 0xC0 || h[3] == 0xC4 ||
             h[3] == 0xFE))
            return FileStart::jpeg;
        const std::uint32_t box = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) |
                                  (std::uint32_t(h[2]) << 8) | h[3];
        if ((is("ftyp", 4) && box >= 8 && box <= 4096) || (is("RIFF") && is("AVI", 8)) ||
            is("\x1A\x45\xDF\xA3") || is("FLV\x01") || is("\x30\x26\xB2\x75\x8E\x66\xCF\x11") ||
            is("\x89PNG\r\n\x1A\n") || is(std::string_view("II*\0", 4)) ||
            is(std::string_view("MM\0*", 4)))
            return FileStart::other;
        return FileStart::none;
    }
    // Whether the file's own bytes before logical `to` (its last megabyte, past its own header)
    // hold a start of that kind off the sector grid (a stream of photos, an index that embeds
    // one): then such a start is no sign of another file. Starts on the grid are not counted:
    // another file begins on a sector boundary, and the pieces as followed so far may still
    // take in a sector or more of what lay beyond a break.
    static bool carries(RunView& view, std::uint64_t to, FileStart kind) {
        const std::uint64_t from = std::max<std::uint64_t>(1, to > kOwnLook ? to - kOwnLook : 0);
        if (from >= to)
            return false;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from) + 15);
        const std::size_t got = view.read(from, bytes.data(), bytes.size());
        for (std::size_t i = 0; i + 16 <= got; ++i)
            if ((from + i) % kSector != 0 && file_start(bytes.data() + i) == kind)
                return true;
        return false;
    }
    // Whether some block of [from, to) looks like a JPEG's entropy-coded data: many 0xFF
    // bytes, each followed by a stuffed zero, a restart marker or the end marker. The blocks
    // are counted back from `to`, a cluster boundary, so that each lies in one cluster.
    bool looks_like_photo_data(std::uint64_t from, std::uint64_t to) {
        constexpr std::size_t kBlock = 2048;
        std::vector<std::uint8_t> bytes(kBlock + 1);
        for (std::uint64_t end = to; end > from;) {
            const std::uint64_t at = end - std::min<std::uint64_t>(kBlock, end - from);
            const std::size_t n = static_cast<std::size_t>(end - at);
            const std::size_t got = reader_.read(at, bytes.data(), n + 1);
            std::size_t marks = 0;
            bool other = false;
            for (std::size_t i = 0; i + 1 < got && i < n; ++i) {
                if (bytes[i] != 0xFF)
                    continue;
                const std::uint8_t x = bytes[i + 1];
                if (x == 0x00 || (x >= 0xD0 && x <= 0xD7) || x == 0xD9)
                    ++marks;
                else
                    other = true;
            }
            if (marks >= 4 && !other)
                return true;
            end = at;
        }
        return false;
    }
    static constexpr std::uint64_t kOwnLook = 1ULL << 20; // the stream's bytes looked at

    static constexpr std::size_t kMaxCandidates = 1024; // per break
    static constexpr std::size_t kMaxKept = 1 << 18;    // per file

    std::uint64_t origin(std::uint64_t grid) const {
        return limits_.grid > 0 ? limits_.grid_origin % grid : 0;
    }
    // Whether the piece may end at logical `at` (a sector boundary after `lo`) instead.
    bool candidate(UnitChain& chain, RunView& view, const ItemBreak& b, std::uint64_t lo,
                   std::uint64_t at) {
        if (!spend())
            return false;
        const std::uint64_t piece_end = b.disk(at);
        const std::uint64_t there = piece_end + b.shift; // where the continuation starts
        const std::uint64_t reach = std::max(at, b.unit);
        if (at > lo && claimed_(b.disk(lo), piece_end))
            return false;
        const std::uint64_t there_end = reach + b.piece_offset + b.shift;
        if (there_end < there || there > kMax - (there_end - there) ||
            reader_.end_within(there, 1) == there)
            return false;
        if (there_end > there && claimed_(there, there_end))
            return false;
        if (own(view, there, at, limits_.verify_bytes))
            return false;
        if (at > b.unit) { // the failed unit's start stays in this piece
            RunView probe(view);
            probe.continue_at(at, there);
            if (!chain.fits(probe))
                return false;
        }
        return true;
    }

public:
    // Where the file goes on after the failed unit at chain.next(), if anywhere. On the grid
    // given, else on powers of two from 64 KiB down to a sector, coarsest first: on a coarse
    // grid far fewer places are candidates, so a stream's own later units rarely pass for its
    // continuation. Once a continuation has been found on a grid (for this file, else for an
    // earlier one), the search starts there: a file system has one cluster size.
    // Near the break first (most pieces follow closely); the whole window only where the
    // failed unit cannot be the file's own end.
    std::optional<Continuation> find(UnitChain& chain, RunView& view) {
        forward_ = std::min(limits_.forward, limits_.near);
        backward_ = std::min(limits_.backward, limits_.near);
        if (auto found = find_within(chain, view))
            return found;
        if (gave_up || chain.ends_anywhere() ||
            (forward_ == limits_.forward && backward_ == limits_.backward))
            return std::nullopt;
        forward_ = limits_.forward;
        backward_ = limits_.backward;
        return find_within(chain, view);
    }

    std::optional<Continuation> find_within(UnitChain& chain, RunView& view) {
        std::vector<std::uint64_t> grids;
        if (limits_.grid > 0) {
            grids.push_back(limits_.grid);
        } else {
            // Once the scan's breaks tell the grid, only it (and coarser ones) is searched.
            const auto [told_grid, told] =
                inferred_grid(limits_, budget_, view.runs().front().offset);
            // Once told, only it, as a file system's grid: a coarser grid would judge a
            // continuation by a cluster larger than the file's (a short piece of its own
            // would not fill it), and pass over it to a later piece that does.
            const bool told_enough = told >= kBreaksToSearchOnly;
            const std::uint64_t finest = told_enough ? told_grid : kSector;
            const std::uint64_t first = told_enough ? told_grid
                                                    : std::max(finest, grid_          ? grid_
                                                                       : budget_.grid ? budget_.grid
                                                                                      : 65536);
            for (std::uint64_t g = first; g >= finest; g /= 2)
                grids.push_back(g);
        }
        // Where the failed unit would fit if the file went on there, found in one pass over
        // the window on the finest grid (the coarser grids' places are among them). On a
        // coarse grid, each place is read alone.
        const std::uint64_t unit_disk = view.disk_offset(chain.next());
        fitting_.clear();
        {
            const std::size_t block = reader_.block();
            if (grids.back() >= 16384)
                reader_.set_block(4096);
            struct Restore {
                WalkReader& reader;
                std::size_t block;
                ~Restore() { reader.set_block(block); }
            } restore{reader_, block};
            RunView probe(reader_, unit_disk);
            search(unit_disk, grids.back(), [&](std::uint64_t p) -> std::optional<Continuation> {
                if (fitting_.size() >= kMaxFitting)
                    return std::nullopt;
                probe.place(chain.next(), p);
                bool fits = chain.fits(probe);
                if (!fits && chain.reads_back()) {
                    // An index that names the units before it: read those where they lie.
                    RunView whole(view);
                    whole.continue_at(chain.next(), p);
                    fits = chain.fits(whole);
                }
                if (fits)
                    fitting_.push_back(p);
                return std::nullopt;
            });
        }
        for (const std::uint64_t grid : grids) {
            if (auto found = find_on(chain, view, grid)) {
                grid_ = grid;
                budget_.grid = std::max(budget_.grid, grid);
                return found;
            }
            if (gave_up)
                break;
        }
        return std::nullopt;
    }

private:
    // Candidate places on the grid: forward from `from` first, nearest first, then backward.
    template <class Try>
    std::optional<Continuation> search(std::uint64_t from, std::uint64_t grid, const Try& try_at) {
        for (std::uint64_t d = grid; d <= forward_; d += grid) {
            if (from > kMax - d || reader_.end_within(from + d, 1) == from + d || !spend())
                break;
            if (auto found = try_at(from + d))
                return found;
        }
        for (std::uint64_t d = grid; d <= backward_ && d <= from; d += grid) {
            if (!spend())
                break;
            if (auto found = try_at(from - d))
                return found;
        }
        return std::nullopt;
    }

    bool usable(const RunView& view, const Continuation& c, std::uint64_t grid) {
        return !own(view, c.disk, c.at, limits_.verify_bytes) && !claimed_(c.disk, c.disk + grid);
    }

    std::optional<Continuation> find_on(UnitChain& chain, RunView& view, std::uint64_t grid) {
        const std::uint64_t unit = chain.next();
        // The break lies between the last byte checked and the first that failed, in the
        // current piece, on the grid.
        const std::uint64_t lo = std::max(chain.sure_checked(), view.tail_logical());
        const std::uint64_t hi = std::max(chain.failed_at(), unit);
        if (lo > hi)
            return std::nullopt;
        std::vector<std::uint64_t> before; // breaks at or before the failed unit's start
        std::vector<std::uint64_t> inside; // breaks inside it (its start checked out)
        {
            const std::uint64_t disk_lo = view.disk_offset(lo);
            std::uint64_t b = lo + (grid - (disk_lo - origin(grid)) % grid) % grid;
            for (; b <= hi && before.size() + inside.size() < 4096; b += grid)
                (b <= unit ? before : inside).push_back(b);
        }
        const std::uint64_t unit_disk = view.disk_offset(unit);
        // Which of several breaks it was the units cannot tell (the bytes between them are
        // not checked): the most aligned is tried first, the latest of equals, as pieces of
        // files written in large allocation units end on coarse boundaries.
        const auto by_alignment = [&](std::uint64_t a, std::uint64_t b) {
            const std::uint64_t x = alignment(view.disk_offset(a));
            const std::uint64_t y = alignment(view.disk_offset(b));
            return x != y ? x > y : a > b;
        };
        std::sort(before.begin(), before.end(), by_alignment);
        std::sort(inside.begin(), inside.end(), by_alignment);
        // A break before the unit: the unit lies wholly in the continuation, at a place p
        // that every such break maps the same way.
        if (!before.empty()) {
            // In the order they were found: forward, nearest first, then backward.
            for (const std::uint64_t p : fitting_) {
                const std::uint64_t d = p > unit_disk ? p - unit_disk : unit_disk - p;
                if (d % grid != 0)
                    continue;
                std::optional<Continuation> best;
                for (const std::uint64_t b : before) {
                    if (p + b < unit)
                        continue;
                    const Continuation c{b, p + b - unit};
                    if (usable(view, c, grid)) {
                        best = c;
                        break;
                    }
                }
                // A place inside the stream's own later data is no piece's start.
                if (best && verifies(chain, view, *best, grid) && !chain.continues_into(reader_, p))
                    return best;
            }
        }
        if (inside.size() > kMaxInsideBreaks)
            inside.resize(kMaxInsideBreaks);
        // A break inside the unit: its start is here, its rest in the continuation.
        for (const std::uint64_t b : inside) {
            const std::uint64_t break_disk = view.disk_offset(b);
            const auto found = search(break_disk, grid, [&](std::uint64_t disk) {
                std::optional<Continuation> none;
                const Continuation c{b, disk};
                if (!usable(view, c, grid))
                    return none;
                RunView probe(view);
                probe.continue_at(b, disk);
                if (!chain.fits(probe))
                    return none;
                return verifies(chain, view, c, grid) ? std::optional(c) : none;
            });
            if (found || gave_up)
                return found;
        }
        return std::nullopt;
    }

    bool spend() {
        if (budget_.probes == 0) {
            gave_up = true;
            return false;
        }
        --budget_.probes;
        return true;
    }

    // Whether `disk` lies in a piece the file already has, up to the break at logical `at`.
    // Whether [disk, disk + length) meets a piece the file already has, up to the break at
    // logical `at`: a continuation there would read the file's own bytes again.
    static bool own(const RunView& view, std::uint64_t disk, std::uint64_t at,
                    std::uint64_t length = 1) {
        const std::uint64_t end = disk > kMax - length ? kMax : disk + length;
        const auto meets = [&](std::uint64_t from, std::uint64_t to) {
            return disk < to && end > from;
        };
        const auto& runs = view.runs();
        for (std::size_t i = 0; i + 1 < runs.size(); ++i)
            if (meets(runs[i].offset, runs[i].offset + runs[i].length))
                return true;
        return meets(runs.back().offset, view.disk_offset(at));
    }

    // The units from the failed one on verify through the continuation: enough of them, or
    // all there are up to the file's end, or all up to the end of the cluster it starts in;
    // and up to the end of the structure they fill, when it is near.
    bool verifies(const UnitChain& chain, const RunView& view, const Continuation& c,
                  std::uint64_t grid) {
        std::unique_ptr<UnitChain> trial = chain.clone();
        RunView there(view);
        there.continue_at(c.at, c.disk);
        const std::uint64_t from = trial->next();
        const std::uint64_t cell_end = c.at + (grid - (c.disk - origin(grid)) % grid);
        const std::uint64_t checkpoint = chain.checkpoint();
        const std::uint64_t must =
            checkpoint > from && checkpoint - from <= kCheckpointReach ? checkpoint : 0;
        // Only units that bind to earlier ones count (not samples placed without a check).
        const std::uint64_t base = chain.bound_units();
        for (;;) {
            const UnitChain::Step step = trial->step(there);
            const std::uint64_t units = trial->bound_units() - base;
            if (step == UnitChain::Step::verified) {
                if (units >= limits_.verify_units && trial->next() - from >= limits_.verify_bytes &&
                    (must == 0 || trial->next() > must))
                    return true;
                continue;
            }
            // The end the header declared, met exactly, holds, and so does an index read whole;
            // an end code is only a unit.
            if (step == UnitChain::Step::end)
                return (trial->declared_end() != 0 && trial->next() == trial->declared_end()) ||
                               trial->sure_end()
                           ? units >= 1 || trial->next() > from
                           : units >= limits_.verify_units;
            // Ran out, or met foreign bytes (the next break): enough when the units verified
            // account for the whole first cluster. A unit that does not fit its structure tells a
            // continuation taken at the wrong place.
            if (step == UnitChain::Step::failed && trial->misfit())
                return false;
            // A file's last piece may end inside its cluster: then twice the units do.
            return units >= limits_.verify_units &&
                   (trial->next() >= cell_end || trial->next() - from >= limits_.verify_bytes ||
                    units >= 2 * limits_.verify_units);
        }
    }

    WalkReader& reader_;
    const ClaimedRange& claimed_;
    const ReassemblyLimits& limits_;
    ReassemblyBudget& budget_;
    std::uint64_t grid_ = 0;    // where this file's last continuation was found
    std::uint64_t forward_ = 0; // the window searched now
    std::uint64_t backward_ = 0;
    std::vector<std::uint64_t> fitting_; // places the failed unit fits, in search order
};

// The parts of a video as followed that are its own whichever place its breaks take: each
// piece but the bytes between the first and the last place of the breaks at its ends.
std::vector<ByteRun> sure_parts(const FollowedItem& followed) {
    if (followed.breaks.empty())
        return followed.found_runs;
    std::vector<ByteRun> out;
    std::uint64_t from = 0;
    std::uint64_t offset = followed.breaks.front().piece_offset; // the piece's disk - logical
    for (const ItemBreak& b : followed.breaks) {
        const auto [first, last] = std::minmax_element(b.where.begin(), b.where.end());
        if (*first > from)
            out.push_back({from + offset, *first - from});
        if (b.too_many)
            return out;
        from = std::max(from, *last);
        offset = b.piece_offset + b.shift;
    }
    if (followed.followed_size > from)
        out.push_back({from + offset, followed.followed_size - from});
    return out;
}

// Drops the places of each break at which the file would hold a cluster twice: the piece
// before running on into, or the piece after starting inside, a part of the file that is its
// own whichever place the breaks take (a camera that wrote the index last, with the first
// cluster, right after where the rest ended). Repeated while that narrows the parts.
void drop_places_held_twice(FollowedItem& item) {
    for (int pass = 0; pass < 4; ++pass) {
        const std::vector<ByteRun> sure = sure_parts(item);
        const auto meets = [&](std::uint64_t from, std::uint64_t to) {
            return std::any_of(sure.begin(), sure.end(), [&](const ByteRun& r) {
                return from < r.offset + r.length && r.offset < to;
            });
        };
        bool dropped = false;
        for (ItemBreak& b : item.breaks) {
            if (b.too_many || b.where.size() < 2)
                continue;
            const auto [first, last] = std::minmax_element(b.where.begin(), b.where.end());
            const std::uint64_t lo = *first;
            const std::uint64_t hi = *last;
            const std::uint64_t after = b.piece_offset + b.shift; // the next piece's disk - logical
            std::vector<std::uint64_t> kept;
            for (const std::uint64_t at : b.where)
                if (!(at > lo && meets(b.disk(lo), b.disk(at))) &&
                    !(at < hi && meets(at + after, hi + after)))
                    kept.push_back(at);
            if (!kept.empty() && kept.size() < b.where.size()) {
                b.where = std::move(kept);
                dropped = true;
            }
        }
        if (!dropped)
            return;
    }
}

} // namespace

FollowedItem follow_item(WalkReader& reader, std::string_view ext, const WalkResult& walk,
                         const ClaimedRange& claimed, const ReassemblyLimits& limits,
                         ReassemblyBudget& budget) noexcept {
    FollowedItem out;
    try {
        RunView view(reader, walk.start);
        std::unique_ptr<UnitChain> chain = start_unit_chain(ext, view, walk);
        if (!chain)
            return out;
        Follower follower(reader, claimed, limits, budget);
        std::uint64_t pieces = 1;
        bool whole = false;
        bool ran_out = false;
        // The chain as of its last unit that foreign bytes do not pass by chance, when weak
        // units followed: those may have been read from foreign bytes past a break, and the
        // break is looked for from there.
        std::unique_ptr<UnitChain> strong;
        for (;;) {
            std::unique_ptr<UnitChain> before;
            if (chain->weak_units() && chain->sure_checked() == chain->checked())
                before = chain->clone();
            const UnitChain::Step step = chain->step(view);
            if (step == UnitChain::Step::verified) {
                if (chain->sure_checked() == chain->checked())
                    strong.reset();
                else if (before)
                    strong = std::move(before);
                continue;
            }
            if (step == UnitChain::Step::failed && strong) {
                const std::uint64_t failed_at = chain->failed_at();
                chain = std::move(strong);
                chain->failed_later(failed_at);
            }
            strong.reset();
            if (step == UnitChain::Step::end) {
                whole = true;
                break;
            }
            if (step == UnitChain::Step::ran_out) {
                ran_out = true; // the source ends inside the unit: what is left is the file's
                break;
            }
            if (!chain->placed() || chain->bound_units() == 0) {
                // No continuation is looked for where it could not be told from the stream's
                // own later data, nor for a header that nothing has bound to yet.
            } else if (pieces < limits.max_pieces) {
                if (auto c = follower.find(*chain, view)) {
                    follower.record(*chain, view, *c);
                    view.continue_at(c->at, c->disk);
                    ++pieces;
                    continue;
                }
            } else {
                follower.gave_up = true;
            }
            // No continuation: a file that may end anywhere ends here unless its stream goes
            // on past a gap (bytes lost in its middle).
            const std::uint64_t stop_disk = view.disk_offset(chain->next());
            whole = chain->ends_anywhere() && !follower.gave_up && chain->bound_units() > 0 &&
                    !chain->resumes(reader, stop_disk, limits.near);
            if (whole)
                out.open_end = std::max(chain->sure_checked(), view.tail_logical());
            break;
        }
        out.size = ran_out ? view.end_within(chain->next(), kMax) : chain->next();
        if (const std::uint64_t readable = view.end_within(0, out.size); readable < out.size) {
            // A chain that ended past the source's end (a header's offsets beyond it): the
            // file is what there is of it.
            out.size = readable;
            whole = false;
        }
        if (!whole && !ran_out) {
            // Cut where no continuation was found: the piece may end at any sector boundary
            // past the last byte the units checked, and the bytes after the first such boundary
            // that the units did not check (an audio sample placed by the index) need not be
            // the file's.
            const std::uint64_t lo = std::max(chain->sure_checked(), view.tail_logical());
            const std::uint64_t disk = view.disk_offset(lo);
            const std::uint64_t boundary = lo + (512 - disk % 512) % 512;
            out.size = std::min(out.size, boundary);
            out.cut_from = view.tail_logical();
            out.cut_at = lo;
        }
        out.runs = view.runs_until(out.size);
        out.bound_units = chain->bound_units();
        out.gave_up = follower.gave_up;
        out.followed_size = out.size;
        out.followed_whole = whole;
        out.found_runs = out.runs;
        out.breaks = std::move(follower.breaks);
        drop_places_held_twice(out);
        learn_grid(out, limits, budget);
        place_breaks(out, limits, budget);
        return out;
    } catch (...) {
        return FollowedItem{};
    }
}

void learn_grid(const FollowedItem& item, const ReassemblyLimits& limits,
                ReassemblyBudget& budget) {
    if (item.bound_units > 0 && limits.grid == 0)
        for (std::size_t k = 0; k < kGridSizes; ++k)
            ++(item_start(item) % grid_of(k) == 0 ? budget.starts_on[k] : budget.starts_off[k]);
    for (const ItemBreak& b : item.breaks) {
        if (limits.grid == 0)
            for (std::size_t k = 0; k < kGridSizes; ++k)
                ++(explains(b, grid_of(k), limits) ? budget.explained[k] : budget.unexplained[k]);
        if (b.too_many)
            continue;
        // A writer whose pieces end only on multiples of a finer step s leaves a multiple of
        // S among a break's n places on s with odds n × s / S.
        const std::array<std::uint32_t, kGridSizes> n = step_places(b, limits);
        for (std::size_t k = 0; k < kGridSizes; ++k) {
            if (n[k] == 0) {
                ++budget.step_unexplained[k];
                continue;
            }
            ++budget.step_explained[k];
            for (std::size_t j = 0; j < k; ++j) {
                const double odds = double(n[j]) * double(grid_of(j)) / double(grid_of(k));
                if (odds < 1)
                    budget.step_evidence[k][j] +=
                        static_cast<std::uint64_t>(-std::log2(odds) * kEvidenceUnits);
            }
        }
    }
}

void place_breaks(FollowedItem& item, const ReassemblyLimits& limits,
                  const ReassemblyBudget& budget) {
    item.size = item.followed_size;
    item.unsure = false;
    bool whole = item.followed_whole;
    if (!whole && item.cut_at > 0) {
        // Cut for want of a continuation: on a grid that is sure, the piece ended at a cluster
        // boundary no later than what its units checked (foreign bytes may pass a unit's check
        // or two), so it is cut at the last one.
        const auto [grid, told] = inferred_grid(limits, budget, item_start(item));
        const bool sure = limits.grid > 0 || told >= kBreaksToSearchOnly;
        const std::uint64_t offset =
            item.breaks.empty() ? item.found_runs.empty() ? 0 : item.found_runs.front().offset
                                : item.breaks.back().piece_offset + item.breaks.back().shift;
        const std::uint64_t disk = item.cut_at + offset;
        const std::uint64_t origin = limits.grid > 0 ? limits.grid_origin % grid : 0;
        const std::uint64_t back = (disk - origin) % grid;
        if (sure && grid > kSector && item.cut_at - item.cut_from > back)
            item.size = std::min(item.size, item.cut_at - back);
    }
    if (whole && item.open_end > 0 && !item.breaks.empty()) {
        // A stream in pieces taken as ended where a unit failed: where its last unit crosses a
        // cluster boundary of a sure grid, its bytes past it are not checked and the failure
        // is more likely another break, whose continuation was not found, than its end.
        const auto [grid, told] = inferred_grid(limits, budget, item_start(item));
        const std::uint64_t offset = item.breaks.back().piece_offset + item.breaks.back().shift;
        const std::uint64_t origin = limits.grid > 0 ? limits.grid_origin % grid : 0;
        const std::uint64_t disk = item.open_end + offset;
        const std::uint64_t boundary = disk + (grid - (disk - origin) % grid) % grid;
        if ((limits.grid > 0 || told >= kBreaksToSearchOnly) && grid > kSector &&
            boundary < item.size + offset) {
            item.size = boundary - offset;
            whole = false;
        }
    }
    if (item.breaks.empty()) {
        item.runs = item.found_runs;
        std::uint64_t kept = 0; // the runs up to the size, which the cut may have made smaller
        for (std::size_t i = 0; i < item.runs.size(); ++i) {
            if (kept + item.runs[i].length >= item.size) {
                item.runs[i].length = item.size - kept;
                item.runs.resize(item.runs[i].length > 0 ? i + 1 : i);
                break;
            }
            kept += item.runs[i].length;
        }
    } else {
        // Each piece ends where the grid puts its break; where the grid leaves more than one
        // place, the file is cut at the first of them: what follows is not sure.
        const auto [grid, breaks_told] = inferred_grid(limits, budget, item_start(item));
        std::vector<ByteRun> runs;
        std::uint64_t from = 0;                                  // logical start of the piece
        std::uint64_t offset = item.breaks.front().piece_offset; // its disk - logical
        for (const ItemBreak& b : item.breaks) {
            std::optional<std::uint64_t> at = sure_place(b, grid, breaks_told, limits);
            if (!at && (limits.grid > 0 || breaks_told >= kBreaksToSearchOnly))
                at = step_place(b, item, grid, limits, budget);
            if (!at && b.before_file > 0 && on_grid(b.disk(b.before_file), grid, limits) &&
                (limits.grid > 0 || breaks_told >= kBreaksToSearchOnly))
                at = b.before_file;
            std::uint64_t end =
                at ? *at : std::max(from, *std::min_element(b.where.begin(), b.where.end()));
            if (!at && grid > kSector && (limits.grid > 0 || breaks_told >= kBreaksToSearchOnly)) {
                // On a sure grid the piece ended on a cluster boundary: the first place on it,
                // or, where none is (foreign bytes passed a unit's check), the last boundary
                // before the first place.
                std::optional<std::uint64_t> first_on_grid;
                for (const std::uint64_t w : b.where)
                    if (on_grid(b.disk(w), grid, limits) && (!first_on_grid || w < *first_on_grid))
                        first_on_grid = w;
                const std::uint64_t origin = limits.grid > 0 ? limits.grid_origin % grid : 0;
                const std::uint64_t back = (b.disk(end) - origin) % grid;
                if (first_on_grid)
                    end = *first_on_grid;
                else if (end - from > back)
                    end -= back;
            }
            if (end > from)
                runs.push_back({from + offset, end - from});
            from = end;
            offset = b.piece_offset + b.shift;
            if (!at) {
                item.size = end;
                whole = false;
                // More breaks of the scan may yet tell the grid on which it has one place.
                for (std::size_t k = 0; k < kGridSizes && limits.grid == 0; ++k)
                    item.unsure = item.unsure || place_on(b, grid_of(k), limits);
                item.unsure = item.unsure || step_may_place(b, grid, limits);
                break;
            }
        }
        if (item.size > from)
            runs.push_back({from + offset, item.size - from});
        item.runs = std::move(runs);
    }
    item.outcome = !whole                 ? FollowedItem::Outcome::truncated
                   : item.runs.size() > 1 ? FollowedItem::Outcome::reassembled
                                          : FollowedItem::Outcome::complete;
}

std::string followed_status(const FollowedItem& item) {
    switch (item.outcome) {
    case FollowedItem::Outcome::complete:
        return "Completo";
    case FollowedItem::Outcome::reassembled:
        return "Reensamblado (" + std::to_string(item.runs.size()) + " fragmentos)";
    default:
        return "Truncado";
    }
}

} // namespace reelsift

namespace reelsift {

// Whether the MPEG video sequence header at `at` is the payload of a program stream's video
// packet (a PES packet of a video stream that starts before it and spans it): a part of
// another file, not a video stream of its own.
static bool inside_video_packet(WalkReader& reader, std::uint64_t at) {
    constexpr std::uint64_t kBack = 65536 + 16; // a PES packet is at most 6 + 65535 bytes
    const std::uint64_t from = at > kBack ? at - kBack : 0;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(at - from));
    const std::size_t got = reader.read(from, b.data(), b.size());
    for (std::size_t i = got >= 6 ? got - 6 : 0;; --i) {
        if (i + 6 <= got && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0xE0 &&
            b[i + 3] <= 0xEF) {
            const std::uint64_t end = from + i + 6 + ((std::uint64_t(b[i + 4]) << 8) | b[i + 5]);
            if (end > at)
                return true;
        }
        if (i == 0)
            return false;
    }
}

static void take_followed(ExactItem& item, const FollowedItem& followed) {
    item.size = followed.size;
    item.status = followed_status(followed);
    item.runs = followed.runs;
    item.claims = followed.runs;
    item.unsure = followed.unsure;
}

void place_again(ExactItem& item, const ReassemblyLimits& limits, const ReassemblyBudget& budget) {
    if (!item.followed)
        return;
    place_breaks(*item.followed, limits, budget);
    take_followed(item, *item.followed);
}

ExactItem exact_item(WalkReader& reader, std::string_view ext, const WalkResult& walk,
                     const ClaimedRange& claimed, const ReassemblyLimits& limits,
                     ReassemblyBudget& budget) noexcept {
    ExactItem item;
    try {
        item.start = walk.start;
        // What the walk checked link by link: a whole structure, or the part of a truncated or
        // broken one.
        const std::uint64_t walked = walk.end == WalkResult::End::complete ? walk.size
                                     : walk.end == WalkResult::End::none   ? 0
                                                                           : walk.verified;
        if (walked > 0)
            item.walked = {walk.start, walked};
        const FollowedItem followed = follow_item(reader, ext, walk, claimed, limits, budget);
        if (followed.outcome != FollowedItem::Outcome::none) {
            if (followed.bound_units == 0)
                return item; // nothing past the header
            if (followed.size == 0)
                return item; // cut before its first byte that is sure
            item.listed = true;
            item.walked = {}; // what it holds is what its units verified, no more
            item.gave_up = followed.gave_up;
            take_followed(item, followed);
            if (followed.outcome == FollowedItem::Outcome::truncated && !item.claims.empty()) {
                // Where it was cut, its last sector may already hold what follows on the
                // source (a unit check that foreign bytes passed): a file that starts on that
                // sector's boundary is not its.
                ByteRun& last = item.claims.back();
                const std::uint64_t end = last.offset + last.length;
                const std::uint64_t boundary = end - end % 512;
                if (boundary > last.offset && boundary < end) {
                    last.length = boundary - last.offset;
                    if (end > boundary + 1)
                        item.claims.push_back({boundary + 1, end - boundary - 1});
                }
            }
            if (followed.unsure) {
                // Kept to be placed again once more breaks tell the grid; meanwhile it takes
                // in all it was followed through.
                item.followed = std::make_shared<FollowedItem>(followed);
                item.claims = sure_parts(followed);
            }
            return item;
        }
        if (walk.end == WalkResult::End::none) {
            // No structure: only an MPEG video stream's sequence header is listed, at its
            // header estimate.
            RunView view(reader, walk.start);
            if (ext != ".mpg" || walk.size == 0 || !mpeg_video_sequence(view) ||
                inside_video_packet(reader, walk.start))
                return item;
            item.listed = true;
            item.size = walk.size;
            item.status = exact_status(walk);
            item.runs = {{walk.start, walk.size}};
            return item;
        }
        if (has_unit_chain(ext))
            return item; // its header does not begin what its units would follow
        // A structure walked but not followed (no format's units begin there): as walked.
        item.listed = walk.size > 0;
        item.size = walk.size;
        item.status = exact_status(walk);
        item.runs = {{walk.start, walk.size}};
        if (walked > 0)
            item.claims = {{walk.start, walked}};
        return item;
    } catch (...) {
        ExactItem none;
        none.walked = item.walked;
        return none;
    }
}

std::string gave_up_text(std::uint64_t start) {
    return "Reensamblado abandonado en " + format_offset_hex(start) +
           ": límite de búsqueda alcanzado; se lista como Truncado";
}

} // namespace reelsift
