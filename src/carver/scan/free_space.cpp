/*
 * Turns the free space of a disk into one continuous stream and translates between positions in
 * that stream and offsets on the disk. The FreeSpace constructor reads the volumes through a
 * bounded byte source, indexes their deleted entries and builds the stream from the free runs
 * inside the scan region. Afterwards cluster_areas() carries the volumes' cluster grids from disk
 * to stream, while place() takes a found item from stream to disk. The disk_cluster_areas()
 * functions need no stream and give their areas in disk offsets.
 */
#include "carver/scan/free_space.h"

#include <algorithm>

#include "carver/model/item_records.h"

namespace reelsift {

std::size_t ReaderByteSource::read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    if (offset >= size_)
        return 0;
    // The minimum is taken in 64 bits, and its result is at most the old length, so the cast back
    // loses nothing. The check above keeps the subtraction from wrapping.
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    reader_.seek_to(offset);
    return reader_.read_into(buffer, length);
}

namespace {

std::vector<ByteRun> within(const std::vector<volumes::DiskRun>& runs, const ScanRegion& region) {
    std::vector<ByteRun> out;
    const std::uint64_t from = region.offset, to = region.end();
    for (const auto& r : runs) {
        const std::uint64_t a = std::max(r.offset, from);
        const std::uint64_t b = std::min(r.offset + r.length, to);
        // A run that only touches the region is dropped. With a region from 1000 to 5000, a run at
        // 4096 of length 4096 becomes {4096, 904}.
        if (a < b)
            out.push_back({a, b - a});
    }
    return out;
}

} // namespace

FreeSpace::FreeSpace(SectorAlignedReader& reader, std::uint64_t size, const ScanRegion& region) {
    ReaderByteSource source(reader, size);
    disk_ = volumes::read_disk(source);
    // Built only once disk_ has its final value, because the index points into it.
    deleted_ = std::make_unique<volumes::DeletedIndex>(disk_);
    stream_ = std::make_shared<RunStream>(within(volumes::free_space_runs(disk_), region));
    status_ = volumes::status_lines(disk_);
    status_.push_back(
        "Solo espacio libre: " + format_fixed(static_cast<double>(stream_->size()) / 1048576.0, 2) +
        " MB en " + format_thousands(stream_->runs().size()) +
        (stream_->runs().size() == 1 ? " tramo" : " tramos"));
}

std::vector<ClusterArea> disk_cluster_areas(volumes::DiskMap&& map) {
    std::vector<ClusterArea> areas;
    for (volumes::VolumeInfo& v : map.volumes) {
        if (!v.usable())
            continue;
        const volumes::Geometry& g = *v.geometry;
        ClusterArea area;
        area.start = g.data_start;
        area.end = g.cluster_offset(g.first_cluster + g.cluster_count);
        area.cluster_size = g.cluster_size;
        // Reducing by the span keeps the grid's phase for every cluster size that divides the
        // span.
        area.origin = g.data_start % kGridOriginSpan;
        // Takes the allocation out of the caller's map, which is why the map comes in as an
        // rvalue.
        area.used = std::make_shared<const volumes::ClusterMap>(std::move(*v.allocation));
        areas.push_back(std::move(area));
    }
    return areas;
}

std::vector<ClusterArea> disk_cluster_areas(SectorAlignedReader& reader, std::uint64_t size) {
    ReaderByteSource source(reader, size);
    volumes::ReadOptions options;
    // The areas hold only geometry and allocation, so deleted entries would be read for nothing.
    options.deleted_entries = false;
    return disk_cluster_areas(volumes::read_disk(source, options));
}

std::vector<ClusterArea> FreeSpace::cluster_areas() const {
    std::vector<ClusterArea> areas;
    const std::vector<ByteRun>& runs = stream_->runs();
    std::vector<std::uint64_t> starts; // stream position of each run
    starts.reserve(runs.size());
    std::uint64_t pos = 0;
    for (const ByteRun& run : runs) {
        starts.push_back(pos);
        pos += run.length;
    }
    // The stream position of disk offset `disk` inside run `j`.
    const auto at = [&](std::size_t j, std::uint64_t disk) {
        // Valid only for a disk offset inside run j or at its end, else the result belongs to
        // another run.
        return starts[j] + (disk - runs[j].offset);
    };
    for (const volumes::VolumeInfo& v : disk_.volumes) {
        if (!v.usable())
            continue;
        const volumes::Geometry& g = *v.geometry;
        const std::uint64_t data_end = g.cluster_offset(g.first_cluster + g.cluster_count);
        // The runs that hold bytes of the data area (the last may go on past its end).
        const auto first = std::partition_point(runs.begin(), runs.end(), [&](const ByteRun& r) {
            // Both binary searches rely on the runs being in disk order and not overlapping.
            return r.offset + r.length <= g.data_start;
        });
        const auto past = std::partition_point(
            first, runs.end(), [&](const ByteRun& r) { return r.offset < data_end; });
        if (first == past)
            continue;
        const std::size_t i = static_cast<std::size_t>(first - runs.begin());
        const std::size_t k = static_cast<std::size_t>(past - runs.begin()) - 1;
        const std::uint64_t from = std::max(runs[i].offset, g.data_start);
        ClusterArea area;
        area.cluster_size = g.cluster_size;
        area.start = at(i, from);
        area.end = at(k, std::min(runs[k].offset + runs[k].length, data_end));
        // The stream position that stands for the data area's start (the region's edge may
        // cut the first cluster), modulo a cluster: the allocated clusters left out move the
        // stream against the disk by whole clusters, so no coarser grid goes on across them.
        const std::uint64_t into = (from - g.data_start) % g.cluster_size;
        // With 4096-byte clusters, data from 10240 and a first free byte at 11264, into is 1024.
        // If that byte is stream position 0, the origin is 3072, which is disk offset 14336, the
        // next cluster boundary. Adding a cluster before subtracting avoids unsigned wrap.
        area.origin = (area.start % g.cluster_size + g.cluster_size - into) % g.cluster_size;
        areas.push_back(std::move(area));
    }
    return areas;
}

// Call once per item: item.offset is a stream position on entry and a disk offset on return, so a
// second call would translate it again.
void FreeSpace::place(CompactItem& item) const {
    const std::uint64_t disk_offset = stream_->source_offset(item.offset);
    // The stream's bytes of the item: one run of it, or the pieces reassembly found.
    std::vector<ByteRun> runs;
    if (item.place && !item.place->runs.empty()) {
        for (const ByteRun& piece : item.place->runs)
            for (const ByteRun& run : stream_->source_runs(piece.offset, piece.length)) {
                // Pieces that touch on the disk are joined: {4096, 4096} followed by {8192, 4096}
                // becomes {4096, 8192}.
                if (!runs.empty() && runs.back().offset + runs.back().length == run.offset)
                    runs.back().length += run.length;
                else
                    runs.push_back(run);
            }
    } else {
        runs = stream_->source_runs(item.offset, item.size);
    }
    auto place = std::make_shared<ItemPlace>();
    const auto entries = deleted_->at(disk_offset);
    if (!entries.empty()) {
        const volumes::DeletedEntry& e = *entries.front();
        place->name = e.name;
        if (e.modified)
            place->modified = volumes::timestamp_text(*e.modified);
        // A sparse run has no bytes on the disk, so a list containing one cannot say where the
        // item lies.
        const bool on_disk = std::none_of(e.runs.begin(), e.runs.end(), [](const auto& r) {
            return r.offset == volumes::kSparseRun;
        });
        // The name and time are taken whatever the length, but the entry's runs replace the
        // scanned ones only when its size equals the item's.
        if (e.runs_known && on_disk && !e.runs.empty() && e.size == item.size) {
            runs.clear();
            for (const auto& r : e.runs)
                runs.push_back({r.offset, r.length});
        }
    }
    // One run from the disk offset covering the whole size is already told by the item's offset
    // and size, so it is not stored.
    if (runs.size() != 1 || runs.front().offset != disk_offset || runs.front().length != item.size)
        place->runs = std::move(runs);
    item.offset = disk_offset;
    if (!place->name.empty() || !place->runs.empty())
        item.place = std::move(place);
}

} // namespace reelsift
