// The exact-size step of a scan: after a chunk's search, each new hit's structure is walked
// through the scan's reader and followed unit by unit, its pieces gathered where it lies in
// several (reassembly.h), and a hit that starts inside a video already followed is part of
// that video, not an item of its own. Only what verified takes hits in (the pieces of a
// followed video, a whole walked structure, or the part of one that was checked link by link
// before the source cut it short or it stopped making sense); a hit past whose header nothing
// verifies is no item. A hit inside a checked part is not walked again, so the walks of a scan
// cover each byte about once, however many headers a crafted chain holds.
// Hits are handed on in order of file start within a chunk, not in the order of the keys.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"

namespace reelsift {

namespace volumes {
class ClusterMap;
}

// The span within which a grid's origin is told: the coarsest grid a file's pieces are placed
// on (the allocation unit of a writer may be a multiple of the cluster size).
inline constexpr std::uint64_t kGridOriginSpan = 1048576;

// A file system's data area as the scan reads it (disk offsets, or the positions of a stream of
// free space): its clusters start at `origin` + k × `cluster_size` within [start, end), where
// `origin` is where the data area starts, modulo kGridOriginSpan (in a stream of free space,
// modulo `cluster_size`).
// `used`, when given, tells which are allocated: bit i is the cluster that holds byte
// `start` + i × `cluster_size` (`start` is then a cluster's first byte).
struct ClusterArea {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t origin = 0;
    std::shared_ptr<const volumes::ClusterMap> used;
};

class ExactSizes {
public:
    // Called for every hit that is an item, in order of file start within a chunk.
    using ItemSink = std::function<void(const ChunkHit& hit, const ExactItem& item)>;

    // `interrupt`, when given, is asked during long walks (WalkReader::set_interrupt): it may
    // hold the walk while the scan is paused; true stops it. `reassemble`: whether
    // continuations are looked for where a video's units stop.
    ExactSizes(SectorAlignedReader& reader, std::optional<std::uint64_t> source_size,
               std::function<bool()> interrupt = {}, bool reassemble = true);

    // Searches one chunk (the scan's search, exact-size acceptance) and hands on its items.
    void add_chunk(std::span<const std::uint8_t> chunk, std::uint64_t chunk_offset,
                   const std::vector<std::string>& extensions, FoundOffsets& found,
                   const ItemSink& sink);

    // The same for hits already found (in the scan's order, each with a new file start):
    // sorts them and hands on its items. `hits` is reordered.
    void add_hits(std::vector<ChunkHit>& hits, const ItemSink& sink);

    // Hands on the items still waiting for the scan's breaks to tell the cluster grid, placed
    // as well as the grid is known: call at the scan's end.
    void finish(const ItemSink& sink);

    // The data areas of the file systems on the source, in order and apart. A video that
    // starts in one is followed on its cluster grid, and its continuation is looked for in that
    // area only, among the clusters whose allocation is that of the video's first cluster (a
    // deleted video lies in free clusters, a live one in clusters in use).
    void set_cluster_areas(std::vector<ClusterArea> areas);
    // The limits a video that starts at `offset` is followed with.
    ReassemblyLimits limits_at(std::uint64_t offset) const;

    // True when `offset` lies inside a structure confirmed so far.
    bool absorbed(std::uint64_t offset) const;
    // True when any byte of [from, to) does.
    bool claimed(std::uint64_t from, std::uint64_t to) const;

    // Forgets the confirmed structures that end at or before `offset`, before which no later
    // hit can start: what is kept stays as small as a chunk's items, however long the scan.
    void forget_before(std::uint64_t offset);

    // The bytes the walks have read so far, each time they read them (WalkReader::handed_out).
    std::uint64_t walked_bytes() const { return walker_.handed_out(); }

    // True once the interrupt stopped a walk: the hits from that one on were not handed on.
    bool interrupted() const { return walker_.interrupted(); }

private:
    // An item cut at a break that more breaks may place, and those found after it: items are
    // handed on in the order they were found.
    struct Pending {
        ChunkHit hit;
        ExactItem item;
    };
    static constexpr std::size_t kMaxPending = 64;
    static constexpr std::uint64_t kWalkedPerByteRead = 4096;
    void hand_on(const ItemSink& sink, bool all);

    WalkReader walker_;
    std::deque<Pending> pending_;
    std::map<std::uint64_t, std::uint64_t> confirmed_; // start -> end of claimed pieces
    std::map<std::uint64_t, std::uint64_t> walked_;    // start -> end of what walks checked
    std::vector<ChunkHit> hits_;
    const ClusterArea* area_at(std::uint64_t offset) const;
    // Whether [from, to) leaves the area of the video followed now, or holds a cluster whose
    // allocation differs from that of its first cluster.
    bool foreign(std::uint64_t from, std::uint64_t to) const;

    ReassemblyLimits limits_;
    ReassemblyBudget budget_;
    ClaimedRange claimed_;
    std::vector<ClusterArea> areas_;
    const ClusterArea* area_ = nullptr; // of the video followed now
    bool area_used_ = false;            // whether its first cluster is allocated
};

} // namespace reelsift
