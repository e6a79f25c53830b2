// What a source holds as partitions and file systems, read once before a scan: each file
// system's grid, its allocation and its deleted entries, and the free space that follows from
// them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carver/volumes/file_system.h"
#include "carver/volumes/partitions.h"

namespace reelsift::volumes {

struct VolumeInfo {
    std::uint64_t offset = 0;         // where the boot sector is
    std::uint64_t room = 0;           // the bytes of its partition (or of the source)
    unsigned partition = 0;           // its partition's number; 0 without a table
    std::optional<Geometry> geometry; // when the boot sector could be read
    std::optional<ClusterMap> allocation;
    DeletedListing deleted;
    std::string damage; // empty when the file system was read whole
    bool usable() const { return geometry && allocation && damage.empty(); }
};

struct DiskMap {
    std::uint64_t source_size = 0;
    PartitionTable table;
    std::vector<VolumeInfo> volumes; // in disk order
};

struct ReadOptions {
    bool deleted_entries = true;
    WalkLimits limits;
};

// Reads the table and each partition's file system (or the one at the source's start).
// Never throws for what the disk holds: damage is kept in the volume's `damage`.
DiskMap read_disk(ByteSource& source, const ReadOptions& options = {});

// The bytes a scan of free space reads, in disk order: the free clusters of every file system
// that was read whole, and everything that lies outside those file systems (before, between
// and after partitions; a damaged file system's whole extent; the whole source when there is
// no file system).
std::vector<DiskRun> free_space_runs(const DiskMap& map);

// The deleted files by the disk offset of their first byte, to name what a scan finds there.
// Several entries can start at one offset (a file written into the clusters of one deleted
// before it, then deleted too); the most recently written comes first, as its bytes are the
// ones that lie there now.
class DeletedIndex {
public:
    explicit DeletedIndex(const DiskMap& map);
    std::vector<const DeletedEntry*> at(std::uint64_t disk_offset) const;
    std::size_t size() const { return starts_.size(); }

private:
    std::vector<std::pair<std::uint64_t, const DeletedEntry*>> starts_; // by offset, then age
};

// One line per partition table and file system found, for the scan's status.
std::vector<std::string> status_lines(const DiskMap& map);

} // namespace reelsift::volumes
