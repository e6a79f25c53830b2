/*
 * Opens an exFAT volume from its boot sector, reports which clusters are in use and lists the
 * entries that were deleted. open_exfat checks the boot fields against each other and against the
 * room the volume has, then builds a reader that keeps the FAT's place and the root cluster. The
 * reader finds the allocation bitmap through the root folder and keeps it, because the walk for
 * deleted entries needs it too. That walk takes folders from a queue, turns their 32-byte records
 * into entries and queues the subfolders it meets. Damage in the root ends the walk, while damage
 * in another folder becomes a note.
 */
#include "carver/volumes/exfat.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

#include "carver/volumes/detail.h"

namespace reelsift::volumes {

using detail::le16;
using detail::le32;
using detail::le64;

namespace {

constexpr std::uint64_t kMaxFolderBytes = 256ull << 20; // the format's own bound

// An exFAT time stamp: a FAT date and time, hundredths, and a UTC offset when valid.
std::optional<Timestamp> exfat_time(std::uint32_t stamp, std::uint8_t hundredths,
                                    std::uint8_t utc_offset) {
    auto t = detail::fat_time(static_cast<std::uint16_t>(stamp >> 16),
                              static_cast<std::uint16_t>(stamp & 0xFFFF), hundredths);
    // Bit 7 marks the offset as valid; the other seven bits are a signed count of quarter hours.
    // 0x84 gives 4, so 3600 seconds are taken off; 0xFC gives 124 - 128 = -4, so 3600 are added.
    // Without bit 7 the seconds stay as fat_time gave them.
    if (t && (utc_offset & 0x80)) {
        const int quarter = (utc_offset & 0x40) ? int(utc_offset & 0x7F) - 128 : utc_offset & 0x7F;
        t->seconds -= std::int64_t(quarter) * 15 * 60;
        t->utc = true;
    }
    return t;
}

// Byte n of `bytes` lies in the cluster at starts[n / cluster size]. This holds because read_chain
// adds whole clusters, and just the last piece may be cut short.
struct FolderBytes {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> starts; // disk offset of each cluster
};

class ExfatFileSystem final : public FileSystem {
public:
    ExfatFileSystem(ByteSource& source, const Geometry& g, std::uint64_t fat_offset,
                    std::uint64_t fat_bytes, std::uint32_t root)
        : FileSystem(source), fat_offset_(fat_offset), fat_bytes_(fat_bytes), root_(root) {
        geometry_ = g;
    }

    ClusterMap read_allocation() override {
        // When read_map throws, allocation_ stays empty, so a later call tries the disk again.
        if (!allocation_)
            allocation_ = read_map();
        return *allocation_;
    }

    ClusterMap read_map() {
        // The root has no recorded length, so its FAT chain is followed to its end. No shared
        // `visited` is passed: the walk reads the root again and would otherwise take it for a
        // loop.
        const FolderBytes root = read_chain(root_, false, 0, nullptr);
        // One bit per cluster, rounded up to whole bytes: 1001 clusters need 126 bytes.
        const std::uint64_t need = (geometry_.cluster_count + 7) / 8;
        for (std::size_t at = 0; at + 32 <= root.bytes.size(); at += 32) {
            const std::uint8_t* e = &root.bytes[at];
            if (e[0] == 0x00)
                break;
            // A volume with two FATs has a bitmap for each, told apart by the low bit of the
            // flags. The one that goes with the active FAT is taken.
            if (e[0] != 0x81 || (e[1] & 1) != active_fat_)
                continue;
            const std::uint32_t first = le32(e + 20);
            const std::uint64_t length = le64(e + 24);
            if (length < need)
                throw Damage("mapa de bits más corto que el volumen");
            const FolderBytes bitmap = read_chain(first, false, need, nullptr);
            // The recorded length was long enough, but the chain can still end early, and the loop
            // below indexes all `need` bytes.
            if (bitmap.bytes.size() < need)
                throw Damage("mapa de bits más corto que el volumen");
            ClusterMap map(geometry_.cluster_count);
            auto& words = map.words();
            // Packs the bytes low end first, so that bit i of the map stands for cluster i + 2.
            // Byte 9, for example, lands in word 1, shifted by 8.
            for (std::uint64_t i = 0; i < need; ++i)
                words[i / 8] |= std::uint64_t(bitmap.bytes[i]) << (8 * (i % 8));
            // Clears the bits past the last cluster. With 100 clusters the bitmap has 104 bits and
            // tail is 36, so the last word keeps its low 36 bits and the 4 spare ones are dropped.
            const std::uint64_t tail = geometry_.cluster_count % 64;
            if (tail != 0)
                words.back() &= (std::uint64_t(1) << tail) - 1;
            return map;
        }
        throw Damage("sin mapa de bits de asignación");
    }

    DeletedListing deleted_entries(const WalkLimits& limits) override {
        DeletedListing out;
        if (!allocation_)
            allocation_ = read_map();
        const ClusterMap& allocation = *allocation_;
        // Shared by the whole walk, so a folder reached by two paths is parsed once. The second
        // visit ends as a note for a live folder and is skipped silently for a deleted one.
        ClusterMap visited(geometry_.cluster_count);
        struct Folder {
            std::uint32_t cluster;
            bool contiguous;
            std::uint64_t length;
            std::string path;
            std::size_t depth;
            bool deleted;
        };
        // Folders are taken from the front and added at the back, so the walk goes level by level.
        // The path "/" also serves to recognise the root further down; a queued path is longer.
        std::deque<Folder> todo{{root_, false, 0, "/", 0, false}};
        std::uint64_t looked = 0;
        while (!todo.empty()) {
            Folder f = std::move(todo.front());
            todo.pop_front();
            FolderBytes dir;
            try {
                if (f.deleted) {
                    // Only what is still free can still be this folder's.
                    const std::uint64_t clusters = std::max<std::uint64_t>(
                        1, (f.length + geometry_.cluster_size - 1) / geometry_.cluster_size);
                    // cluster_count - (cluster - 2) is the number of clusters from this one to the
                    // end of the volume. The test must come before the loop, which indexes both
                    // maps.
                    if (!geometry_.valid_cluster(f.cluster) ||
                        clusters > geometry_.cluster_count - (f.cluster - 2))
                        throw Damage("carpeta fuera del volumen");
                    bool free = true;
                    // A contiguous folder must be free over its whole length. For the others just
                    // the first cluster is tested, as that is all that is read of them.
                    for (std::uint64_t i = 0; i < (f.contiguous ? clusters : 1) && free; ++i)
                        free =
                            !allocation.used(f.cluster - 2 + i) && !visited.used(f.cluster - 2 + i);
                    if (!free)
                        continue;
                    // Passing true for `contiguous` keeps read_chain away from the FAT, whose
                    // entries for a deleted folder may be gone or belong to another file.
                    dir = read_chain(f.cluster, true,
                                     f.contiguous ? f.length : geometry_.cluster_size, &visited);
                } else {
                    dir = read_chain(f.cluster, f.contiguous, f.length, &visited);
                }
            } catch (const Damage& e) {
                if (f.path == "/")
                    throw;
                out.notes.push_back(f.path + ": " + e.what());
                continue;
            }
            parse_folder(dir, f.path, f.deleted, limits, looked, out,
                         [&](std::uint32_t cluster, bool contiguous, std::uint64_t length,
                             std::string path, bool deleted) {
                             // The root has depth 0, so with max_depth 3 the folders at depths 0,
                             // 1 and 2 are read and deeper ones are left out.
                             if (f.depth + 1 >= limits.max_depth) {
                                 out.truncated = true;
                                 return;
                             }
                             todo.push_back({cluster, contiguous, length, std::move(path),
                                             f.depth + 1, deleted});
                         });
            if (looked >= limits.max_entries || out.entries.size() >= limits.max_found)
                break;
        }
        return out;
    }

    // Chooses which bitmap read_map accepts, not which FAT is read: that is fixed by the
    // constructor's fat_offset. Call it before the first read_allocation or deleted_entries,
    // because the map is kept afterwards.
    void set_active_fat(unsigned which) { active_fat_ = which; }

private:
    std::uint32_t next(std::uint64_t c) {
        // When no entry can be had, the value is one that read_chain takes as the end of the
        // chain.
        return detail::fat32_entry(cache_, source_, fat_offset_, fat_bytes_, c, geometry_.offset,
                                   geometry_.end())
            .value_or(0xFFFFFFFF);
    }

    // The bytes of a cluster chain: contiguous clusters for `length` bytes, or the FAT's
    // chain (up to `length` bytes when not 0). Clusters are marked in `visited` when given, and
    // a cluster met twice is a loop.
    FolderBytes read_chain(std::uint64_t first, bool contiguous, std::uint64_t length,
                           ClusterMap* visited) {
        FolderBytes f;
        // Zero has two meanings: an empty folder when contiguous, an unknown length when the FAT
        // is followed.
        if (contiguous && length == 0)
            return f;
        const std::uint64_t cs = geometry_.cluster_size;
        const std::uint64_t limit = length != 0 ? length : kMaxFolderBytes;
        if (limit > kMaxFolderBytes)
            throw Damage("carpeta demasiado grande");
        std::uint64_t c = first;
        std::uint64_t steps = 0;
        ClusterMap local;
        // A FAT chain needs a map to notice loops, so one is made when the caller gives none. A
        // contiguous run just counts upwards and cannot loop.
        if (visited == nullptr && !contiguous) {
            local = ClusterMap(geometry_.cluster_count);
            visited = &local;
        }
        while (f.bytes.size() < limit) {
            // Must come before c - 2 is used as an index, since a chain value of 0 or 1 would wrap
            // around. It also stops a contiguous run that goes past the last cluster.
            if (!geometry_.valid_cluster(c))
                throw Damage("cadena de clústeres fuera del volumen");
            if (visited != nullptr) {
                // With the walk's map this also catches a cluster that another folder has already
                // claimed.
                if (visited->used(c - 2))
                    throw Damage("cadena de clústeres en bucle");
                visited->set_used(c - 2);
            }
            if (++steps > geometry_.cluster_count)
                throw Damage("cadena de clústeres en bucle");
            // The last piece is cut to the limit: 70,000 bytes in clusters of 32,768 are read as
            // 32,768, 32,768 and 4,464.
            const std::size_t n = static_cast<std::size_t>(std::min(cs, limit - f.bytes.size()));
            const auto bytes = detail::read_exact(source_, geometry_.cluster_offset(c), n,
                                                  geometry_.offset, geometry_.end());
            f.starts.push_back(geometry_.cluster_offset(c));
            f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
            if (contiguous) {
                ++c;
                continue;
            }
            const std::uint32_t n2 = next(c);
            // A chain may end before `limit` is reached. That is not an error here, so a caller
            // that needs an exact length has to check the size.
            if (n2 >= 0xFFFFFFF8)
                break;
            c = n2;
        }
        return f;
    }

    // A file is a set of records: 0x85, then a stream record 0xC0, then name records 0xC1.
    // Deletion clears bit 7 of each, leaving 0x05, 0x40 and 0x41, so types are compared without
    // that bit. Sets that do not hold together are passed over, and `queue` is called for each
    // usable subfolder, live or deleted.
    template <class Queue>
    void parse_folder(const FolderBytes& folder, const std::string& path, bool folder_deleted,
                      const WalkLimits& limits, std::uint64_t& looked, DeletedListing& out,
                      Queue queue) {
        const auto& dir = folder.bytes;
        const std::size_t count = dir.size() / 32;
        for (std::size_t i = 0; i < count; ++i) {
            // `looked` runs on across folders, so the limit is for the whole walk. An accepted set
            // counts once, as its secondary records are jumped over.
            if (++looked > limits.max_entries) {
                out.truncated = true;
                return;
            }
            const std::uint8_t* e = &dir[i * 32];
            if (e[0] == 0x00)
                break;
            if ((e[0] & 0x7F) != 0x05)
                continue;
            // What a deleted folder holds is deleted with it, even where its own records still
            // have bit 7 set.
            const bool deleted = (e[0] & 0x80) == 0 || folder_deleted;
            const unsigned secondary = e[1];
            // A set needs at least a stream and one name record, and must lie wholly inside the
            // folder, since the code below reads up to record i + secondary. After a refusal the
            // search goes on at the next record, not after the set.
            if (secondary < 2 || secondary > 18 || i + secondary >= count)
                continue;
            const std::uint8_t* stream = e + 32;
            // Records of one set share the state of bit 7. A mismatch means that part of the set
            // was overwritten by something else.
            if ((stream[0] & 0x7F) != 0x40 || (stream[0] & 0x80) != (e[0] & 0x80))
                continue;
            const unsigned name_length = stream[3];
            // Each name record holds 15 UTF-16 units, so a name of 20 units needs 2 records. The
            // stream is one of the secondaries, hence the - 1.
            const unsigned name_entries = (name_length + 14) / 15;
            if (name_length == 0 || name_entries > secondary - 1)
                continue;
            std::vector<std::uint16_t> units;
            bool names_ok = true;
            for (unsigned k = 0; k < name_entries; ++k) {
                const std::uint8_t* n = e + 64 + 32 * k;
                if ((n[0] & 0x7F) != 0x41 || (n[0] & 0x80) != (e[0] & 0x80)) {
                    names_ok = false;
                    break;
                }
                for (unsigned j = 0; j < 15; ++j)
                    units.push_back(le16(n + 2 + 2 * j));
            }
            if (!names_ok)
                continue;
            // Drops the padding of the last name record: of 30 units read for a name of 20, the
            // first 20 stay.
            units.resize(name_length);
            std::string name = detail::utf16_to_utf8(units.data(), units.size());
            const bool changed = detail::clean_name(name);
            const bool is_dir = (le16(e + 4) & 0x10) != 0;
            const bool contiguous = (stream[1] & 0x02) != 0;
            const std::uint32_t first = le32(stream + 20);
            const std::uint64_t size = le64(stream + 24);
            if (deleted) {
                if (out.entries.size() >= limits.max_found) {
                    out.truncated = true;
                    return;
                }
                if (changed)
                    out.notes.push_back(path + name + ": nombre con caracteres no válidos");
                DeletedEntry d;
                d.name = name;
                d.parent = path;
                d.directory = is_dir;
                d.size = size;
                d.first_cluster = first;
                d.contiguous = contiguous;
                d.created = exfat_time(le32(e + 8), e[20], e[22]);
                d.modified = exfat_time(le32(e + 12), e[21], e[23]);
                d.accessed = exfat_time(le32(e + 16), 0, e[24]);
                // With clusters of 32,768 bytes, record 1500 is at byte 48,000 of the folder:
                // starts[1] plus 15,232.
                d.entry_offset = folder.starts[i * 32 / geometry_.cluster_size] +
                                 i * 32 % geometry_.cluster_size;
                // A contiguous file's place follows from its first cluster and size alone. For the
                // others the FAT would be needed, so no runs are given.
                if (contiguous && size != 0 && geometry_.valid_cluster(first)) {
                    const std::uint64_t room =
                        (geometry_.cluster_count - (first - 2)) * geometry_.cluster_size;
                    if (size <= room) {
                        d.runs.push_back({geometry_.cluster_offset(first), size});
                        d.runs_known = true;
                    }
                }
                out.entries.push_back(std::move(d));
            }
            // Live folders are queued too, because deleted entries also lie in them.
            if (is_dir && first != 0 && geometry_.valid_cluster(first))
                queue(first, contiguous, size, path + name + "/", deleted);
            // Together with the loop's own ++i this lands on the record after the set.
            i += secondary;
        }
    }

    std::uint64_t fat_offset_, fat_bytes_;
    std::uint32_t root_;
    unsigned active_fat_ = 0;
    detail::FatBlockCache cache_;
    std::optional<ClusterMap> allocation_; // read once, for the walk too
};

} // namespace

// `b` must hold at least 512 bytes, as its fields are read without a size check.
std::unique_ptr<FileSystem> open_exfat(ByteSource& source, std::uint64_t offset,
                                       std::uint64_t length, const std::vector<std::uint8_t>& b) {
    if (std::string(b.begin() + 3, b.begin() + 11) != "EXFAT   ")
        return nullptr;
    // Bytes 11 to 63 lie where a FAT boot sector keeps its parameters; exFAT requires them to be
    // zero.
    if (b[510] != 0x55 || b[511] != 0xAA ||
        std::any_of(b.begin() + 11, b.begin() + 64, [](std::uint8_t v) { return v != 0; }))
        throw Damage("sector de arranque exFAT incoherente");
    const unsigned bps_shift = b[108], spc_shift = b[109];
    // Sectors are 512 to 4096 bytes and clusters at most 2^25 bytes (32 MiB). Testing the shifts
    // first keeps the shifts below in range.
    if (bps_shift < 9 || bps_shift > 12 || spc_shift > 25 - bps_shift || b[110] < 1 || b[110] > 2)
        throw Damage("sector de arranque exFAT incoherente");
    const std::uint64_t bps = 1ull << bps_shift;
    const std::uint64_t volume_sectors = le64(&b[72]);
    const std::uint64_t fat_sector = le32(&b[80]), fat_sectors = le32(&b[84]);
    const std::uint64_t heap_sector = le32(&b[88]), clusters = le32(&b[92]);
    const std::uint32_t root = le32(&b[96]);
    const unsigned active = (le16(&b[106]) & 1) && b[110] == 2 ? 1 : 0;
    // The order matters: the first bound keeps volume_sectors * bps from overflowing, and
    // heap_sector must be within the volume before it is subtracted. The FAT needs 4 bytes per
    // cluster plus two reserved entries, so 1000 clusters take 4008 bytes, or 8 sectors of 512.
    if (volume_sectors == 0 || volume_sectors > (~std::uint64_t(0) >> bps_shift) ||
        fat_sector < 24 || heap_sector < fat_sector + fat_sectors * b[110] ||
        heap_sector > volume_sectors || clusters > ((volume_sectors - heap_sector) >> spc_shift) ||
        clusters > 0xFFFFFFF5 || fat_sectors * bps < (clusters + 2) * 4)
        throw Damage("sector de arranque exFAT incoherente");
    Geometry g;
    g.kind = FsKind::exfat;
    g.offset = offset;
    g.length = volume_sectors * bps;
    g.sector_size = static_cast<std::uint32_t>(bps);
    g.cluster_size = bps << spc_shift;
    g.cluster_count = clusters;
    g.first_cluster = 2;
    g.data_start = offset + heap_sector * bps;
    // The last test catches an end that wrapped past 64 bits.
    if (g.length > length || g.end() > source.size() || g.end() < offset)
        throw Damage("el volumen es mayor que su espacio en el origen");
    if (!g.valid_cluster(root))
        throw Damage("carpeta raíz fuera del volumen");
    // The second FAT follows directly after the first, so the active one starts active *
    // fat_sectors further on.
    auto fs = std::make_unique<ExfatFileSystem>(
        source, g, offset + (fat_sector + active * fat_sectors) * bps, fat_sectors * bps, root);
    fs->set_active_fat(active);
    return fs;
}

} // namespace reelsift::volumes
