// A scan of free space: the file systems of the source read first, their free clusters and
// whatever lies outside them read as one stream, and each item found in it given its disk
// offset, its runs and, where a deleted file began, that file's name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carver/io/byte_runs.h"
#include "carver/io/sector_reader.h"
#include "carver/model/compact_item.h"
#include "carver/model/scan_options.h"
#include "carver/scan/exact_sizes.h"
#include "carver/volumes/disk_map.h"

namespace reelsift {

// The file-system readers' byte source over a reader of the scan's source, `size` bytes long.
class ReaderByteSource final : public volumes::ByteSource {
public:
    ReaderByteSource(SectorAlignedReader& reader, std::uint64_t size)
        : reader_(reader), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override;

private:
    SectorAlignedReader& reader_;
    std::uint64_t size_;
};

// The data areas of the file systems read whole in `map`, on the disk, with their allocation.
std::vector<ClusterArea> disk_cluster_areas(volumes::DiskMap&& map);
// The same for the file systems of the `size` bytes `reader` reads: only their boot sectors
// and allocation are read.
std::vector<ClusterArea> disk_cluster_areas(SectorAlignedReader& reader, std::uint64_t size);

class FreeSpace {
public:
    // Reads the partitions and file systems of the `size` bytes `reader` reads (from the
    // source's start, whatever its position), and keeps of their free space the part within
    // `region`. Damaged file systems are read whole, as they are said to be.
    FreeSpace(SectorAlignedReader& reader, std::uint64_t size, const ScanRegion& region);
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;

    // The STATUS lines of what was found, the free space's size among them.
    const std::vector<std::string>& status() const { return status_; }
    const std::shared_ptr<const RunStream>& stream() const { return stream_; }
    const volumes::DiskMap& disk() const { return disk_; }
    // The data areas of the file systems read whole, at their positions in the stream: each
    // one's free clusters follow one another there, whole, so its grid goes on across the
    // allocated clusters left out (from the stream position of its first free cluster on).
    std::vector<ClusterArea> cluster_areas() const;

    // An item found at stream position `item.offset` is given its disk offset, and its runs
    // when its bytes are not one run from there; the deleted file that began at that offset
    // gives its name and time, and its own runs when it names them and is as long as the item.
    void place(CompactItem& item) const;

private:
    volumes::DiskMap disk_;
    std::unique_ptr<volumes::DeletedIndex> deleted_; // points into disk_
    std::shared_ptr<const RunStream> stream_;
    std::vector<std::string> status_;
};

} // namespace reelsift
