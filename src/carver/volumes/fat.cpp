/*
 * Opens FAT12, FAT16 and FAT32 volumes, reports their clusters in use and lists deleted entries.
 * The boot sector is parsed into a Bpb, from which open_fat derives the geometry and, by the
 * number of clusters, the width of a FAT entry. The reader loads the allocation from the active
 * FAT once and keeps it, then walks the folders from a queue, level by level. Live folders are
 * followed through the FAT, deleted ones are read from their first cluster if it is still free.
 * One map of visited clusters runs through the walk, so loops and shared clusters are noticed.
 */
#include "carver/volumes/fat.h"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>

#include "carver/volumes/detail.h"

namespace reelsift::volumes {

using detail::le16;
using detail::le32;

namespace {

constexpr std::size_t kMaxDirectoryBytes = 65536 * 32; // a FAT folder holds at most 65,536 entries
// One block holds 262,144 FAT32 entries of 4 bytes.
constexpr std::size_t kFatBlock = 1 << 20;

// Sizes are in sectors, except bytes_per_sector. root_entries is 0 on FAT32, where the root is an
// ordinary chain from root_cluster; root_cluster and active_fat stay 0 in the older layout.
struct Bpb {
    std::uint32_t bytes_per_sector = 0;
    std::uint32_t sectors_per_cluster = 0;
    std::uint32_t reserved = 0;
    std::uint32_t fats = 0;
    std::uint32_t root_entries = 0;
    std::uint64_t total_sectors = 0;
    std::uint64_t fat_sectors = 0;
    std::uint32_t root_cluster = 0;
    std::uint32_t active_fat = 0;
};

bool power_of_two(std::uint64_t v) {
    // v - 1 flips the lowest set bit and those under it, so the result is 0 when there was just
    // one: 8 & 7 is 0, 12 & 11 is 8. Zero is refused, which keeps it out of the later divisions.
    return v != 0 && (v & (v - 1)) == 0;
}

// The BPB, when the sector reads as a FAT boot sector at all.
std::optional<Bpb> parse_bpb(const std::vector<std::uint8_t>& b) {
    if (!(b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) || b[510] != 0x55 || b[511] != 0xAA)
        return std::nullopt;
    Bpb p;
    p.bytes_per_sector = le16(&b[11]);
    p.sectors_per_cluster = b[13];
    p.reserved = le16(&b[14]);
    p.fats = b[16];
    p.root_entries = le16(&b[17]);
    // The 16-bit count is 0 when the volume needs the 32-bit one.
    p.total_sectors = le16(&b[19]) != 0 ? le16(&b[19]) : le32(&b[32]);
    p.fat_sectors = le16(&b[22]);
    if (p.bytes_per_sector < 512 || p.bytes_per_sector > 4096 ||
        !power_of_two(p.bytes_per_sector) || !power_of_two(p.sectors_per_cluster) ||
        p.reserved == 0 || p.fats == 0 || p.total_sectors == 0)
        return std::nullopt;
    // A 16-bit FAT size of 0 marks the FAT32 layout, which has its own fields from byte 36. Bit 7
    // of the flags says that a single FAT is kept up to date and the low four bits say which;
    // otherwise the copies mirror each other and the first is used.
    if (p.fat_sectors == 0) {
        p.fat_sectors = le32(&b[36]);
        p.root_cluster = le32(&b[44]);
        const std::uint16_t flags = le16(&b[40]);
        if (flags & 0x80)
            p.active_fat = flags & 0x0F;
    }
    if (p.fat_sectors == 0 || p.fats > 4)
        return std::nullopt;
    return p;
}

// A folder's bytes and where each piece of them (a cluster, or the fixed root) lies on disk.
struct FolderBytes {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> starts;
    // Must not be 0, because parse_folder divides by it.
    std::uint64_t piece = 1;
};

// FAT12 and FAT16 tables are small and are loaded whole; FAT32 is read in blocks. bits_ chooses
// between the two ways throughout.
class FatFileSystem final : public FileSystem {
public:
    FatFileSystem(ByteSource& source, const Geometry& g, const Bpb& bpb) : FileSystem(source) {
        geometry_ = g;
        bpb_ = bpb;
        const std::uint64_t bps = bpb.bytes_per_sector;
        // The FATs follow the reserved sectors and the fixed root follows the last FAT. With 1
        // reserved sector and 2 FATs of 9 sectors of 512 bytes, the root is at byte 19 * 512 =
        // 9728 of the volume.
        fat_offset_ =
            g.offset + (bpb.reserved + std::uint64_t(bpb.active_fat) * bpb.fat_sectors) * bps;
        fat_bytes_ = bpb.fat_sectors * bps;
        root_offset_ = g.offset + (bpb.reserved + std::uint64_t(bpb.fats) * bpb.fat_sectors) * bps;
        root_bytes_ = std::uint64_t(bpb.root_entries) * 32;
        bits_ = g.kind == FsKind::fat12 ? 12 : g.kind == FsKind::fat16 ? 16 : 32;
    }

    ClusterMap read_allocation() override {
        if (!allocation_)
            allocation_ = read_map();
        return *allocation_;
    }

    ClusterMap read_map() {
        ClusterMap map(geometry_.cluster_count);
        const std::uint64_t last = geometry_.cluster_count + 2; // entries 0 .. last-1
        if (bits_ != 32) {
            const auto fat = whole_fat();
            // Any value but 0 counts as used. That includes bad-cluster marks, so such clusters
            // are not offered as free space.
            for (std::uint64_t c = 2; c < last; ++c)
                if (entry_in(fat, c) != 0)
                    map.set_used(c - 2);
            return map;
        }
        std::vector<std::uint8_t> block(kFatBlock);
        for (std::uint64_t first = 0; first < last;) {
            // The last block is shorter: 300,000 clusters have 300,002 entries, read as 262,144
            // and then 37,858.
            const std::uint64_t n = std::min<std::uint64_t>(kFatBlock / 4, last - first);
            const std::size_t bytes = static_cast<std::size_t>(n * 4);
            if (source_.read(fat_offset_ + first * 4, block.data(), bytes) != bytes)
                throw Damage("FAT ilegible");
            for (std::uint64_t i = 0; i < n; ++i) {
                const std::uint64_t c = first + i;
                // Just the low 28 bits of a FAT32 entry are its value; the top four are reserved
                // and must not make a free cluster look used.
                if (c >= 2 && (le32(&block[i * 4]) & 0x0FFFFFFF) != 0)
                    map.set_used(c - 2);
            }
            first += n;
        }
        return map;
    }

    DeletedListing deleted_entries(const WalkLimits& limits) override {
        DeletedListing out;
        if (!allocation_)
            allocation_ = read_map();
        const ClusterMap& allocation = *allocation_;
        ClusterMap visited(geometry_.cluster_count);
        struct Folder {
            std::uint64_t cluster; // 0: the fixed root of FAT12/16
            std::string path;
            std::size_t depth;
            bool deleted;
        };
        std::deque<Folder> todo;
        // Cluster 0 is no real cluster, so it can stand for the fixed root; on FAT32 the root is a
        // normal chain.
        todo.push_back({bits_ == 32 ? bpb_.root_cluster : 0, "/", 0, false});
        std::uint64_t looked = 0;
        while (!todo.empty()) {
            Folder f = std::move(todo.front());
            todo.pop_front();
            FolderBytes dir;
            try {
                dir = folder_bytes(f.cluster, f.deleted, allocation, visited, f.path, out);
            } catch (const Damage& e) {
                // Without the root there is nothing to walk, so its damage goes to the caller.
                // Other folders are noted and the walk goes on.
                if (f.path == "/")
                    throw;
                out.notes.push_back(f.path + ": " + e.what());
                continue;
            }
            parse_folder(dir, f.path, f.deleted, limits, looked, out,
                         [&](std::uint64_t cluster, std::string path, bool deleted) {
                             if (f.depth + 1 >= limits.max_depth) {
                                 out.truncated = true;
                                 return;
                             }
                             todo.push_back({cluster, std::move(path), f.depth + 1, deleted});
                         });
            // Reaching a limit exactly does not stop the walk. The next folder is still looked
            // into, and `truncated` is set there if a record has to be left out.
            if (out.truncated &&
                (looked >= limits.max_entries || out.entries.size() >= limits.max_found))
                break;
        }
        return out;
    }

private:
    std::vector<std::uint8_t> whole_fat() {
        // The 2 extra bytes cover the division's rounding and the second byte of the last 12-bit
        // entry: 2847 clusters give 2849 * 12 / 8 = 4273, plus 2. The minimum keeps the read
        // inside one FAT.
        const std::uint64_t need = (geometry_.cluster_count + 2) * bits_ / 8 + 2;
        return detail::read_exact(source_, fat_offset_,
                                  static_cast<std::size_t>(std::min(need, fat_bytes_)),
                                  geometry_.offset, geometry_.end());
    }

    // An entry beyond the bytes read comes back as an end-of-chain mark. It therefore counts as
    // used in read_map and ends a chain in folder_bytes.
    std::uint32_t entry_in(const std::vector<std::uint8_t>& fat, std::uint64_t c) const {
        if (bits_ == 12) {
            // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low
            // 12 bits of the word there; cluster 5 starts at byte 7 and takes the high 12.
            const std::size_t at = static_cast<std::size_t>(c + c / 2);
            if (at + 1 >= fat.size())
                return 0x0FFF;
            const std::uint16_t v = le16(&fat[at]);
            return (c & 1) ? v >> 4 : v & 0x0FFF;
        }
        if (bits_ == 16) {
            const std::size_t at = static_cast<std::size_t>(c * 2);
            return at + 1 < fat.size() ? le16(&fat[at]) : 0xFFFF;
        }
        const std::size_t at = static_cast<std::size_t>(c * 4);
        return at + 3 < fat.size() ? le32(&fat[at]) & 0x0FFFFFFF : 0x0FFFFFFF;
    }

    // The FAT entry of cluster `c`, through a few cached blocks.
    std::uint32_t next(std::uint64_t c) {
        if (bits_ != 32) {
            // Loaded at the first step along a chain and kept, so that each further step costs no
            // read.
            if (small_fat_.empty())
                small_fat_ = whole_fat();
            return entry_in(small_fat_, c);
        }
        if (const auto entry = detail::fat32_entry(cache_, source_, fat_offset_, fat_bytes_, c,
                                                   geometry_.offset, geometry_.end()))
            return *entry & 0x0FFFFFFF;
        return 0x0FFFFFFF;
    }

    bool end_of_chain(std::uint32_t v) const {
        // Bad-cluster marks, such as 0xFF7 and 0xFFF7, are not ends. On FAT12 and FAT16 they are
        // above the highest cluster number, so the range check in folder_bytes refuses them.
        return bits_ == 12 ? v >= 0xFF8 : bits_ == 16 ? v >= 0xFFF8 : v >= 0x0FFFFFF8;
    }

    std::vector<std::uint8_t> read_cluster(std::uint64_t c) {
        return detail::read_exact(source_, geometry_.cluster_offset(c),
                                  static_cast<std::size_t>(geometry_.cluster_size),
                                  geometry_.offset, geometry_.end());
    }

    // A folder's bytes: the fixed root region, a live folder's chain, or a deleted folder's
    // first cluster (its chain is gone) when that cluster is free and still starts with ".".
    FolderBytes folder_bytes(std::uint64_t first, bool deleted, const ClusterMap& allocation,
                             ClusterMap& visited, const std::string& path, DeletedListing& out) {
        FolderBytes f;
        // The fixed root is one region outside the clusters, so it has a single start, no chain
        // and no mark in `visited`.
        if (first == 0 && bits_ != 32) {
            f.bytes =
                detail::read_exact(source_, root_offset_, static_cast<std::size_t>(root_bytes_),
                                   geometry_.offset, geometry_.end());
            f.starts.push_back(root_offset_);
            f.piece = root_bytes_ == 0 ? 1 : root_bytes_;
            return f;
        }
        if (!geometry_.valid_cluster(first))
            throw Damage("carpeta con clúster fuera del volumen");
        f.piece = geometry_.cluster_size;
        auto& bytes = f.bytes;
        if (deleted) {
            if (allocation.used(first - 2) || visited.used(first - 2))
                return f; // reused since: what is there is not this folder
            visited.set_used(first - 2);
            bytes = read_cluster(first);
            f.starts.push_back(geometry_.cluster_offset(first));
            // A folder other than the root begins with its "." record. If that is missing, the
            // cluster holds something else and is not parsed, though it stays marked as visited.
            if (bytes[0] != '.' || bytes[1] != ' ')
                bytes.clear();
            return f;
        }
        std::uint64_t c = first;
        while (true) {
            // Comes before c - 2 is used as an index: a FAT value of 0 or 1 in mid-chain would
            // wrap around.
            if (!geometry_.valid_cluster(c))
                throw Damage("cadena de clústeres fuera del volumen");
            // The map is shared by the walk, so this also stops at a cluster that belongs to a
            // folder read earlier.
            if (visited.used(c - 2))
                throw Damage("cadena de clústeres en bucle");
            visited.set_used(c - 2);
            const auto cluster = read_cluster(c);
            f.starts.push_back(geometry_.cluster_offset(c));
            bytes.insert(bytes.end(), cluster.begin(), cluster.end());
            // The part read so far is kept and parsed, unlike in the damage cases above, which
            // lose the folder.
            if (bytes.size() >= kMaxDirectoryBytes) {
                out.notes.push_back(path + ": carpeta demasiado grande, leída en parte");
                break;
            }
            const std::uint32_t n = next(c);
            if (end_of_chain(n))
                break;
            c = n;
        }
        return f;
    }

    // Rotates the sum right by one bit and adds the next of the 11 name bytes, modulo 256. After
    // 'A' the sum is 0x41; 'B' then gives 0x80 + 0x20 + 0x42 = 0xE2. Long-name entries carry this
    // sum to tie them to their short entry.
    static std::uint8_t short_checksum(const std::uint8_t* name) {
        std::uint8_t sum = 0;
        for (int i = 0; i < 11; ++i)
            sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
        return sum;
    }

    // Takes each byte as the code point of the same number and writes UTF-8. Bytes from 0x80 up
    // become two: 0xE9 gives 0xC3 0xA9. `lower` changes just A to Z.
    static std::string latin1(const std::uint8_t* p, std::size_t n, bool lower) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t c = p[i];
            if (lower && c >= 'A' && c <= 'Z')
                c = static_cast<std::uint8_t>(c + 32);
            if (c < 0x80) {
                s += static_cast<char>(c);
            } else {
                s += static_cast<char>(0xC0 | (c >> 6));
                s += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return s;
    }

    // Builds "name.ext" from the 8 + 3 space-padded bytes. Bits 0x08 and 0x10 of byte 12 ask for a
    // lower-case base and extension, so "README  TXT" with both set gives "readme.txt".
    static std::string short_name(const std::uint8_t* e, bool deleted) {
        std::size_t base = 8, ext = 3;
        while (base > 0 && e[base - 1] == ' ')
            --base;
        while (ext > 0 && e[8 + ext - 1] == ' ')
            --ext;
        std::array<std::uint8_t, 11> raw{};
        std::copy(e, e + 11, raw.begin());
        // Deletion overwrites the first character with 0xE5, so it is lost and '_' takes its
        // place. A live name that really begins with 0xE5 is stored with 0x05, which is turned
        // back here.
        if (deleted)
            raw[0] = '_';
        else if (raw[0] == 0x05)
            raw[0] = 0xE5;
        std::string name = latin1(raw.data(), base, e[12] & 0x08);
        if (ext > 0)
            name += "." + latin1(raw.data() + 8, ext, e[12] & 0x10);
        return name;
    }

    template <class Queue>
    void parse_folder(const FolderBytes& folder, const std::string& path, bool folder_deleted,
                      const WalkLimits& limits, std::uint64_t& looked, DeletedListing& out,
                      Queue queue) {
        const auto& dir = folder.bytes;
        // These point into folder.bytes, which must not change while they are in use. The list is
        // emptied at each record that is not a long-name entry, so parts do not pass to the wrong
        // file.
        std::vector<const std::uint8_t*> lfn; // long-name entries met since the last short one
        for (std::size_t at = 0; at + 32 <= dir.size(); at += 32) {
            // The count runs across folders and includes long-name entries, so a file with a long
            // name uses up several.
            if (++looked > limits.max_entries) {
                out.truncated = true;
                return;
            }
            const std::uint8_t* e = &dir[at];
            if (e[0] == 0x00)
                break;
            // Tested before the deletion mark, because a deleted long-name entry keeps this
            // attribute and its text is still wanted.
            if ((e[11] & 0x3F) == 0x0F) {
                lfn.push_back(e);
                continue;
            }
            // Covers live-looking records inside a deleted folder as well. Their names are whole,
            // though, which is why the name calls below look at the record's own first byte
            // instead.
            const bool deleted = e[0] == 0xE5 || folder_deleted;
            const bool is_dir = (e[11] & 0x10) != 0;
            if ((e[11] & 0x08) && !is_dir) { // volume label
                lfn.clear();
                continue;
            }
            // "." and ".." point to the folder itself and its parent; following them would lead
            // the walk back to clusters it has already visited.
            if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) {
                lfn.clear();
                continue;
            }
            std::string name = long_name(lfn, e, e[0] == 0xE5);
            lfn.clear();
            if (name.empty())
                name = short_name(e, e[0] == 0xE5);
            const bool changed = detail::clean_name(name);
            std::uint64_t first = le16(&e[26]);
            // FAT32 keeps the upper half of the cluster number at byte 20: 1 there and 2 at byte
            // 26 make 65,538. On FAT12 and FAT16 those bytes are not part of the number.
            if (bits_ == 32)
                first |= std::uint64_t(le16(&e[20])) << 16;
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
                // FAT records no size for a folder, so the field is not used for one.
                d.size = is_dir ? 0 : le32(&e[28]);
                d.first_cluster = first;
                d.created = detail::fat_time(le16(&e[16]), le16(&e[14]), e[13]);
                d.accessed = detail::fat_time(le16(&e[18]), 0);
                d.modified = detail::fat_time(le16(&e[24]), le16(&e[22]));
                // With clusters of 4096 bytes, a record at byte 5120 of the folder is at starts[1]
                // + 1024. In the fixed root the piece is the whole region, so the index is 0.
                d.entry_offset = folder.starts[at / folder.piece] + at % folder.piece;
                out.entries.push_back(std::move(d));
            }
            // A first cluster of 0 must not be queued: on FAT12 and FAT16 folder_bytes would take
            // it for the fixed root.
            if (is_dir && first != 0 && geometry_.valid_cluster(first))
                queue(first, path + name + "/", deleted);
        }
    }

    // The long name that the entries in `lfn` spell, when they belong to the short entry `e`.
    std::string long_name(const std::vector<const std::uint8_t*>& lfn, const std::uint8_t* e,
                          bool deleted) const {
        if (lfn.empty())
            return {};
        // The parts must share one checksum and have the same deletion state as the short entry;
        // otherwise they are remains of another name. An empty result makes the caller fall back
        // on the short name.
        const std::uint8_t sum = lfn.front()[13];
        for (const auto* part : lfn)
            if (part[13] != sum || (part[0] == 0xE5) != deleted)
                return {};
        std::array<std::uint8_t, 11> raw{};
        std::copy(e, e + 11, raw.begin());
        bool match = false;
        // The first short-name byte is lost, so the values from 0x20 up are tried until the sum
        // fits. Each step of the checksum can be reversed, so exactly one byte value fits a given
        // sum, and there is no match when that value is below 0x20. The ordinals cannot be
        // checked, as deletion overwrote them too.
        if (deleted) {
            for (int c = 0x20; c < 0x100 && !match; ++c) {
                raw[0] = static_cast<std::uint8_t>(c);
                match = short_checksum(raw.data()) == sum;
            }
        } else {
            // The 0x1F mask used below removes the flag 0x40 of the entry that holds the end of
            // the name: three entries read 0x43, 0x02, 0x01 on disk.
            match = short_checksum(raw.data()) == sum;
            // The ordinals count down to 1 directly before the short entry.
            for (std::size_t i = 0; i < lfn.size() && match; ++i)
                match = (lfn[lfn.size() - 1 - i][0] & 0x1F) == i + 1;
        }
        if (!match)
            return {};
        std::vector<std::uint16_t> units;
        // The parts are stored last first, so going backwards gives the text in reading order.
        for (auto it = lfn.rbegin(); it != lfn.rend(); ++it) {
            const std::uint8_t* p = *it;
            for (int o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30})
                units.push_back(le16(p + o));
        }
        // A zero unit ends the name. One that exactly fills its last entry has no zero, and then
        // all units are taken.
        const auto end = std::find(units.begin(), units.end(), 0);
        return detail::utf16_to_utf8(units.data(), static_cast<std::size_t>(end - units.begin()));
    }

    Bpb bpb_;
    std::uint64_t fat_offset_ = 0, fat_bytes_ = 0, root_offset_ = 0, root_bytes_ = 0;
    unsigned bits_ = 32;
    // Stays empty on FAT32, where cache_ is used instead.
    std::vector<std::uint8_t> small_fat_;
    detail::FatBlockCache cache_;
    std::optional<ClusterMap> allocation_; // read once, for the walk too
};

} // namespace

// `boot` must hold at least 512 bytes, as its fields are read without a size check.
std::unique_ptr<FileSystem> open_fat(ByteSource& source, std::uint64_t offset, std::uint64_t length,
                                     const std::vector<std::uint8_t>& boot) {
    const auto bpb = parse_bpb(boot);
    if (!bpb)
        return nullptr;
    const std::uint64_t bps = bpb->bytes_per_sector;
    const std::uint64_t root_sectors = (std::uint64_t(bpb->root_entries) * 32 + bps - 1) / bps;
    const std::uint64_t data_sector =
        bpb->reserved + std::uint64_t(bpb->fats) * bpb->fat_sectors + root_sectors;
    // Also keeps the subtraction for cluster_count from wrapping below zero.
    if (data_sector >= bpb->total_sectors)
        throw Damage("sector de arranque FAT incoherente");
    Geometry g;
    g.offset = offset;
    g.length = bpb->total_sectors * bps;
    g.sector_size = bpb->bytes_per_sector;
    g.cluster_size = bps * bpb->sectors_per_cluster;
    // A volume of 2880 sectors with 1 reserved, 2 FATs of 9 and 224 root entries (14 sectors) has
    // its data at sector 33. At one sector per cluster that leaves 2847 clusters, so it is FAT12.
    g.cluster_count = (bpb->total_sectors - data_sector) / bpb->sectors_per_cluster;
    g.first_cluster = 2;
    g.data_start = offset + data_sector * bps;
    // The number of clusters alone decides the kind. The two checks that follow then require the
    // layout of the boot sector to agree with it.
    g.kind = g.cluster_count < 4085    ? FsKind::fat12
             : g.cluster_count < 65525 ? FsKind::fat16
                                       : FsKind::fat32;
    if (g.kind == FsKind::fat32 && (bpb->root_entries != 0 || le16(&boot[22]) != 0))
        throw Damage("sector de arranque FAT32 incoherente");
    if (g.kind != FsKind::fat32 && le16(&boot[22]) == 0)
        throw Damage("sector de arranque FAT incoherente");
    if (g.length > length || g.end() > source.size())
        throw Damage("el volumen es mayor que su espacio en el origen");
    const unsigned bits = g.kind == FsKind::fat12 ? 12 : g.kind == FsKind::fat16 ? 16 : 32;
    // The FAT must have an entry for each cluster and the two reserved ones. In the example above,
    // 9 * 512 * 8 / 12 = 3072 entries are enough for 2849.
    if (bpb->fat_sectors * bps * 8 / bits < g.cluster_count + 2)
        throw Damage("FAT más corta que el volumen");
    // The flags can name a FAT up to 15, and the reader would then take its entries from beyond
    // the FATs.
    if (bpb->active_fat >= bpb->fats)
        throw Damage("FAT activa inexistente");
    if (g.kind == FsKind::fat32 && !g.valid_cluster(bpb->root_cluster))
        throw Damage("carpeta raíz fuera del volumen");
    return std::make_unique<FatFileSystem>(source, g, *bpb);
}

} // namespace reelsift::volumes
