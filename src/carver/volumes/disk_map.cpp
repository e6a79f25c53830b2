/*
 * Maps the volumes on a disk and derives what to scan from them. read_disk() takes the partition
 * table, or the whole source if there is none, and reads a file system at each place, recording
 * damage in the volume instead of failing. From that map, free_space_runs() works out the ranges
 * outside usable volumes plus their free clusters, DeletedIndex links disk offsets to deleted
 * files, and status_lines() describes the result in Spanish. The volumes' order by offset is set
 * in read_disk() and needed by free_space_runs().
 */
#include "carver/volumes/disk_map.h"

#include <algorithm>
#include <cstdio>

#include "carver/volumes/detail.h"

namespace reelsift::volumes {

namespace {

// Sets found to false only when no file system is recognised; one that is recognised but damaged
// counts as found and carries a reason in damage, so that the caller keeps it and can report it.
VolumeInfo read_volume(ByteSource& source, std::uint64_t offset, std::uint64_t room,
                       unsigned partition, const ReadOptions& options, bool& found) {
    VolumeInfo v;
    v.offset = offset;
    v.room = room;
    v.partition = partition;
    found = false;
    try {
        auto fs = open_file_system(source, offset, room);
        if (!fs)
            return v;
        found = true;
        // Stored first, so that a failure in the later steps still leaves the kind of file system
        // known for the status text.
        v.geometry = fs->geometry();
        v.allocation = fs->read_allocation();
        if (options.deleted_entries)
            v.deleted = fs->deleted_entries(options.limits);
    } catch (const Damage& e) {
        found = true;
        v.damage = e.what();
    } catch (const std::bad_alloc&) {
        found = true;
        v.damage = "estructuras demasiado grandes";
    }
    // Reading deleted entries can fail after the allocation was already stored. Dropping it keeps
    // a damaged volume from being treated as a source of free clusters.
    if (!v.damage.empty())
        v.allocation.reset();
    return v;
}

std::string size_text(std::uint64_t bytes) {
    char text[64];
    if (bytes >= 1073741824ull)
        std::snprintf(text, sizeof text, "%.2f GB", double(bytes) / 1073741824.0);
    else
        std::snprintf(text, sizeof text, "%.2f MB", double(bytes) / 1048576.0);
    return text;
}

std::string cluster_text(std::uint64_t bytes) {
    // Sizes under 1 KiB would be cut to 0 by the whole division below; 512 stays "512 bytes" and
    // 4096 becomes "4 KiB".
    if (bytes < 1024)
        return std::to_string(bytes) + " bytes";
    return std::to_string(bytes / 1024) + " KiB";
}

} // namespace

DiskMap read_disk(ByteSource& source, const ReadOptions& options) {
    DiskMap map;
    map.source_size = source.size();
    map.table = read_partition_table(source);
    bool found = false;
    if (map.table.kind == TableKind::none) {
        // Without a table the source itself is tried as one volume, with 0 as its partition
        // number.
        auto v = read_volume(source, 0, source.size(), 0, options, found);
        if (found)
            map.volumes.push_back(std::move(v));
        return map;
    }
    for (const auto& p : map.table.partitions) {
        auto v = read_volume(source, p.offset, p.length, p.number, options, found);
        if (found)
            map.volumes.push_back(std::move(v));
    }
    // Partition tables need not list entries in disk order, and free_space_runs() walks the
    // volumes with a cursor that only moves forward.
    std::sort(map.volumes.begin(), map.volumes.end(),
              [](const VolumeInfo& a, const VolumeInfo& b) { return a.offset < b.offset; });
    return map;
}

std::vector<DiskRun> free_space_runs(const DiskMap& map) {
    // The extents that are not scanned, and inside them the free clusters that are.
    std::vector<DiskRun> out;
    // Everything before this offset has been dealt with: emitted as a run, or left out as space in
    // use. With a source of 1000 bytes and a volume at 100 to 900 whose free part is 200 to 300,
    // the runs are 0 to 100, 200 to 300 and 900 to 1000.
    std::uint64_t at = 0;
    auto outside_until = [&](std::uint64_t end) {
        if (end > at)
            out.push_back({at, end - at});
        at = std::max(at, end);
    };
    for (const auto& v : map.volumes) {
        // The cursor stays put, so the extent of an unusable volume falls into the next outside
        // range and is scanned whole.
        if (!v.usable())
            continue;
        const Geometry& g = *v.geometry;
        if (g.offset < at)
            continue; // overlaps one already taken
        outside_until(g.offset);
        for (const auto& run : free_disk_runs(g, *v.allocation))
            out.push_back(run);
        at = g.end();
    }
    outside_until(map.source_size);
    // Touching runs merged.
    std::vector<DiskRun> merged;
    for (const auto& r : out) {
        if (r.length == 0)
            continue;
        // Joins free clusters at the edge of a volume with the space beside it, so data crossing
        // that border lies in one run. Runs 850 to 900 and 900 to 1000 become one of length 150.
        if (!merged.empty() && merged.back().offset + merged.back().length == r.offset)
            merged.back().length += r.length;
        else
            merged.push_back(r);
    }
    return merged;
}

namespace {

// Later first; an entry with no time after every one with one.
bool newer(const DeletedEntry* a, const DeletedEntry* b) {
    if (a->modified.has_value() != b->modified.has_value())
        return a->modified.has_value();
    if (a->modified && b->modified && a->modified->seconds != b->modified->seconds)
        return a->modified->seconds > b->modified->seconds;
    if (a->modified && b->modified && a->modified->nanoseconds != b->modified->nanoseconds)
        return a->modified->nanoseconds > b->modified->nanoseconds;
    // The position on disk breaks ties, so the order does not depend on how the entries were read.
    return a->entry_offset > b->entry_offset;
}

} // namespace

// Keeps pointers to entries inside the map, so the map must outlive the index and its entry lists
// must not be changed meanwhile.
DeletedIndex::DeletedIndex(const DiskMap& map) {
    for (const auto& v : map.volumes) {
        if (!v.usable())
            continue;
        const Geometry& g = *v.geometry;
        for (const auto& e : v.deleted.entries) {
            // Such entries have no file data starting at a cluster of their own, so no disk offset
            // could lead to them.
            if (e.directory || e.size == 0 || e.resident)
                continue;
            // Known runs take priority over the first cluster. If the first run is sparse, the
            // entry is left out altogether instead of falling back to first_cluster, since no disk
            // offset holds its beginning.
            if (e.runs_known && !e.runs.empty()) {
                if (e.runs.front().offset != kSparseRun)
                    starts_.emplace_back(e.runs.front().offset, &e);
            } else if (g.valid_cluster(e.first_cluster)) {
                starts_.emplace_back(g.cluster_offset(e.first_cluster), &e);
            }
        }
    }
    // Entries sharing a start, as when a cluster was reused, are ordered newest first; at()
    // returns them in that order.
    std::sort(starts_.begin(), starts_.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : newer(a.second, b.second);
    });
}

std::vector<const DeletedEntry*> DeletedIndex::at(std::uint64_t disk_offset) const {
    std::vector<const DeletedEntry*> out;
    // Binary search for the first entry at this offset. Only exact starts match, so an offset in
    // the middle of a file gives an empty list.
    auto it = std::lower_bound(starts_.begin(), starts_.end(), disk_offset,
                               [](const auto& s, std::uint64_t v) { return s.first < v; });
    for (; it != starts_.end() && it->first == disk_offset; ++it)
        out.push_back(it->second);
    return out;
}

std::vector<std::string> status_lines(const DiskMap& map) {
    std::vector<std::string> lines;
    if (map.table.kind != TableKind::none) {
        const std::size_t n = map.table.partitions.size();
        lines.push_back(std::string("Tabla de particiones ") +
                        (map.table.kind == TableKind::gpt ? "GPT" : "MBR") + ": " +
                        std::to_string(n) + (n == 1 ? " partición" : " particiones"));
        for (const auto& note : map.table.notes)
            lines.push_back("Tabla de particiones: " + note);
    }
    for (const auto& v : map.volumes) {
        const std::string where = detail::hex_offset(v.offset);
        // Leaves the loop step early because the code below dereferences the geometry and the
        // allocation. The kind is added only if the geometry was read before the damage was met.
        if (!v.usable()) {
            const std::string kind = v.geometry ? " " + kind_name(v.geometry->kind) : "";
            lines.push_back("Sistema de archivos" + kind + " en " + where + " dañado (" + v.damage +
                            "): se examina entero");
            continue;
        }
        const Geometry& g = *v.geometry;
        std::string line = "Sistema de archivos " + kind_name(g.kind) + " en " + where +
                           ": clúster de " + cluster_text(g.cluster_size) + ", " +
                           size_text(v.allocation->free_count() * g.cluster_size) + " libres";
        std::size_t files = 0;
        // Directories are among the deleted entries but are not counted as files.
        for (const auto& e : v.deleted.entries)
            files += e.directory ? 0 : 1;
        if (files != 0)
            line += ", " + std::to_string(files) +
                    (files == 1 ? " archivo borrado" : " archivos borrados");
        lines.push_back(line);
    }
    return lines;
}

} // namespace reelsift::volumes
