// One file system found on a source: where it lies, its cluster grid, which clusters are in
// use, and the entries of deleted files it still holds. Everything here is read from a disk
// and therefore untrusted: a structure that does not hold together is reported as Damage, and
// the caller then treats that file system as unknown space.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carver/volumes/byte_source.h"

namespace reelsift::volumes {

enum class FsKind { fat12, fat16, fat32, exfat, ntfs };
std::string kind_name(FsKind kind); // "FAT12", "FAT16", "FAT32", "exFAT", "NTFS"

// A structure that cannot be read as what it claims to be. what() is a short Spanish text
// that says what is wrong ("cadena de clústeres en bucle").
class Damage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run of bytes on the source: its disk offset and length.
struct DiskRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const DiskRun&) const = default;
};

// Cluster n (first_cluster <= n < first_cluster + cluster_count) starts at
// data_start + (n - first_cluster) * cluster_size. FAT and exFAT count clusters from 2 and
// their grid starts after the FATs; NTFS counts from 0 at the volume's first byte.
struct Geometry {
    FsKind kind = FsKind::fat32;
    std::uint64_t offset = 0; // the volume's first byte on the source
    std::uint64_t length = 0; // the volume's bytes as its boot sector gives them
    std::uint32_t sector_size = 512;
    std::uint64_t cluster_size = 0;
    std::uint64_t cluster_count = 0;
    std::uint64_t first_cluster = 2;
    std::uint64_t data_start = 0; // disk offset of first_cluster

    std::uint64_t cluster_offset(std::uint64_t cluster) const {
        return data_start + (cluster - first_cluster) * cluster_size;
    }
    bool valid_cluster(std::uint64_t cluster) const {
        return cluster >= first_cluster && cluster - first_cluster < cluster_count;
    }
    std::uint64_t end() const { return offset + length; }
};

// One bit per cluster of the grid, set when the cluster is in use. Bit i is cluster
// first_cluster + i.
class ClusterMap {
public:
    ClusterMap() = default;
    explicit ClusterMap(std::uint64_t clusters)
        : clusters_(clusters), words_((clusters + 63) / 64, 0) {}
    std::uint64_t clusters() const { return clusters_; }
    bool used(std::uint64_t index) const { return (words_[index / 64] >> (index % 64)) & 1u; }
    void set_used(std::uint64_t index) { words_[index / 64] |= std::uint64_t(1) << (index % 64); }
    std::uint64_t used_count() const;
    std::uint64_t free_count() const { return clusters_ - used_count(); }
    // The free clusters as runs of indices (first index, count), in order.
    struct IndexRun {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        bool operator==(const IndexRun&) const = default;
    };
    std::vector<IndexRun> free_runs() const;
    std::vector<std::uint64_t>& words() { return words_; }

private:
    std::uint64_t clusters_ = 0;
    std::vector<std::uint64_t> words_;
};

// The free clusters of a file system as disk runs, in order.
std::vector<DiskRun> free_disk_runs(const Geometry& geometry, const ClusterMap& map);

// A point in time as the file system stores it: seconds since 1970-01-01 00:00:00 and the
// fraction. FAT keeps the local time of the machine that wrote it (utc false); exFAT keeps a
// UTC offset when it has one; NTFS keeps UTC.
struct Timestamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool utc = false;
    bool operator==(const Timestamp&) const = default;
};

// "2024-07-09 13:45:20", followed by " UTC" when the time is known to be UTC.
std::string timestamp_text(const Timestamp& t);

// The entry of a file or folder that was deleted, as far as the file system still tells it.
struct DeletedEntry {
    std::string name;   // UTF-8; no '/', '\\' or control characters (replaced by '_')
    std::string parent; // the folder's path inside the volume ("/" for the root) when known
    bool directory = false;
    std::uint64_t size = 0;          // the file's length in bytes
    std::uint64_t first_cluster = 0; // 0 when the entry gives none
    // Where the bytes are, when the file system tells it (NTFS runs, exFAT contiguous files);
    // empty otherwise. A sparse run of NTFS has offset ~0 (no bytes on disk).
    std::vector<DiskRun> runs;
    bool runs_known = false;
    bool contiguous = false; // exFAT "no FAT chain": the clusters follow on from the first
    bool resident = false;   // NTFS: the bytes live in the record itself
    std::vector<std::uint8_t> resident_bytes;
    std::optional<Timestamp> modified, created, accessed, changed;
    std::uint64_t entry_offset = 0; // disk offset of the entry (directory entry or MFT record)
    std::uint64_t record = 0;       // NTFS: the MFT record number
};

static constexpr std::uint64_t kSparseRun = ~std::uint64_t(0);

struct WalkLimits {
    std::size_t max_depth = 64;            // folders within folders
    std::uint64_t max_entries = 4'000'000; // directory entries or MFT records looked at
    std::size_t max_found = 1'000'000;     // deleted entries kept
};

struct DeletedListing {
    std::vector<DeletedEntry> entries;
    std::vector<std::string> notes; // what was skipped and why (Spanish)
    bool truncated = false;         // a limit was reached
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    const Geometry& geometry() const { return geometry_; }
    // Which clusters are in use. Throws Damage.
    virtual ClusterMap read_allocation() = 0;
    // The deleted entries, walking the folders (FAT, exFAT) or the MFT (NTFS) within the
    // limits. Throws Damage when the walk cannot start; damage further in is noted and skipped.
    virtual DeletedListing deleted_entries(const WalkLimits& limits = {}) = 0;

protected:
    explicit FileSystem(ByteSource& source) : source_(source) {}
    ByteSource& source_;
    Geometry geometry_;
};

// The file system whose boot sector is at `offset`, within `length` bytes of the source;
// nullptr when none of the known kinds is there. Throws Damage when the boot sector names a
// known kind but its fields do not hold together.
std::unique_ptr<FileSystem> open_file_system(ByteSource& source, std::uint64_t offset,
                                             std::uint64_t length);

} // namespace reelsift::volumes
