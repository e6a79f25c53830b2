// The readers on small hand-made structures: the decoding rules, and damaged or hostile
// structures, which must give a damage text (or be skipped with a note) and never a crash, a
// hang or a read past the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "carver/volumes/disk_map.h"
#include "carver/volumes/ntfs.h"
#include "carver/volumes/partitions.h"

namespace {

using namespace reelsift::volumes;
using Bytes = std::vector<std::uint8_t>;

// A disk of any size that stores only what was written (zeros elsewhere). A request that
// reaches past its end fails the test: the readers must never ask for one.
class Disk final : public ByteSource {
public:
    explicit Disk(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    // Fills the buffer one page at a time. With 4096-byte pages, a read of 10 bytes at offset 4090
    // takes 6 bytes from page 0 and 4 from the start of page 1.
    std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
        // The offset is tested first so that size_ - offset cannot wrap, and the length is
        // compared with what is left instead of adding the two, since a huge offset plus a length
        // could overflow and pass.
        if (offset > size_ || length > size_ - offset) {
            ADD_FAILURE() << "read past the source: " << offset << " + " << length;
            return 0;
        }
        for (std::size_t i = 0; i < length;) {
            const std::uint64_t page = (offset + i) / kPage, within = (offset + i) % kPage;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPage - within, length - i));
            // find, not operator[], so that reading a page nobody wrote gives zeros without
            // storing it.
            const auto it = pages_.find(page);
            if (it == pages_.end())
                std::fill_n(buffer + i, n, 0);
            else
                std::copy_n(it->second.data() + within, n, buffer + i);
            i += n;
        }
        return length;
    }
    // Goes byte by byte, so a write may cross pages. Nothing is checked against size_: bytes put
    // past the end are stored, but read refuses to return them.
    void put(std::uint64_t at, const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // operator[] makes an empty vector for a new page, and resize then fills it with
            // zeros, so the bytes around the written ones read the same as before.
            auto& p = pages_[(at + i) / kPage];
            if (p.empty())
                p.resize(kPage);
            p[(at + i) % kPage] = bytes[i];
        }
    }
    void put8(std::uint64_t at, std::uint8_t v) { put(at, {v}); }
    void put16(std::uint64_t at, std::uint16_t v) { put(at, le(v, 2)); }
    void put32(std::uint64_t at, std::uint32_t v) { put(at, le(v, 4)); }
    void put64(std::uint64_t at, std::uint64_t v) { put(at, le(v, 8)); }
    // The low n bytes of v, lowest first, the byte order of the on-disk fields built here. n must
    // not be above 8, or the shift would pass the width of v.
    static Bytes le(std::uint64_t v, int n) {
        Bytes b(n);
        for (int i = 0; i < n; ++i)
            b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        return b;
    }

private:
    static constexpr std::uint64_t kPage = 4096;
    std::uint64_t size_;
    std::map<std::uint64_t, Bytes> pages_;
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

bool has_note(const std::vector<std::string>& notes, const std::string& part) {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// Gives the first entry with that name, or null. The pointer leads into the listing, so the
// listing must be a named variable that outlives it.
const DeletedEntry* entry(const DeletedListing& l, const std::string& name) {
    for (const auto& e : l.entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// FAT32: 512-byte sectors and clusters, 32 reserved sectors, one FAT, the root in cluster 2.

struct Fat32 {
    // FAT32 is told from FAT16 by its cluster count, and FAT16 stops below 65,525, so a smaller
    // volume would not be read as FAT32. The sparse disk keeps these 36 MB cheap.
    static constexpr std::uint64_t kClusters = 70000;
    // Four bytes per cluster, plus the two reserved entries at the front: 70,002 * 4 / 512 is 546,
    // and the added sector holds the remainder, giving 547.
    static constexpr std::uint64_t kFatSectors = (kClusters + 2) * 4 / 512 + 1;
    static constexpr std::uint64_t kTotal = 32 + kFatSectors + kClusters;
    Disk disk{kTotal * 512};
    std::uint64_t fat = 32 * 512, data = (32 + kFatSectors) * 512;

    // Writes a boot sector with just the fields that describe the layout: sector size at 11,
    // sectors per cluster at 13, reserved sectors at 14, FAT count at 16, total sectors at 32, FAT
    // length at 36 and root cluster at 44. The 16-bit sizes that FAT12 and FAT16 use stay zero, as
    // FAT32 requires.
    Fat32() {
        disk.put(0, {0xEB, 0x58, 0x90});
        disk.put(3, text("mkfs.fat"));
        disk.put16(11, 512);
        disk.put8(13, 1);
        disk.put16(14, 32);
        disk.put8(16, 1);
        disk.put32(32, static_cast<std::uint32_t>(kTotal));
        disk.put32(36, static_cast<std::uint32_t>(kFatSectors));
        disk.put32(44, 2);
        disk.put(510, {0x55, 0xAA});
        // Entries 0 and 1 belong to no cluster. Entry 2 ends the root's chain, so the root is a
        // single cluster with room for 16 entries of 32 bytes.
        link(0, 0x0FFFFFF8);
        link(1, 0x0FFFFFFF);
        link(2, 0x0FFFFFFF);
    }
    // Sets the FAT entry of a cluster. Those never linked stay 0, which means free, so a test must
    // link a live folder's cluster itself.
    void link(std::uint64_t cluster, std::uint32_t next) { disk.put32(fat + cluster * 4, next); }
    // Byte offset of a directory entry. Clusters are numbered from 2, so cluster 2 is the first of
    // the data area. An index of 16 or more runs into the next cluster on disk, whatever the FAT
    // says.
    std::uint64_t at(std::uint64_t cluster, std::size_t entry = 0) const {
        return data + (cluster - 2) * 512 + entry * 32;
    }
    // The sum that ties long-name entries to their short entry: the running byte is rotated right
    // by one bit, then the next of the 11 name bytes is added, modulo 256.
    static std::uint8_t checksum(const Bytes& name11) {
        std::uint8_t sum = 0;
        for (auto c : name11)
            sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + c);
        return sum;
    }
    // A short entry, preceded by long-name entries when `long_name` is given; returns the
    // index after them.
    std::size_t file(std::uint64_t dir_cluster, std::size_t index, const std::string& name11,
                     std::uint8_t attr, std::uint32_t first, std::uint32_t size, bool deleted,
                     const std::u16string& long_name = {}) {
        Bytes raw = text(name11);
        // Taken while the first letter is still there. The deletion mark replaces that letter
        // further down, but the long-name entries keep the sum of the complete name.
        const std::uint8_t sum = checksum(raw);
        if (!long_name.empty()) {
            // A long name is cut into pieces of 13 UTF-16 units, closed with a zero and padded
            // with 0xFFFF. "Vídeo de la boda.mp4" has 20 units, 21 with the zero, so it is padded
            // to 26 and takes two entries.
            std::u16string units = long_name;
            units.push_back(0);
            while (units.size() % 13 != 0)
                units.push_back(0xFFFF);
            const std::size_t parts = units.size() / 13;
            // The pieces are stored last first, directly before the short entry. For two pieces
            // the order bytes are 0x42, where 0x40 marks the last piece, and then 0x01. In a
            // deleted file both become 0xE5, so the numbering is lost and only position and sum
            // remain.
            for (std::size_t p = parts; p-- > 0;) {
                const std::uint64_t e = at(dir_cluster, index++);
                disk.put8(
                    e, deleted ? 0xE5
                               : static_cast<std::uint8_t>((p + 1) | (p + 1 == parts ? 0x40 : 0)));
                disk.put8(e + 11, 0x0F);
                disk.put8(e + 13, sum);
                // The 13 units are split into three fields, of 5, 6 and 2 units, around the
                // attribute, the sum and a cluster field that stays zero.
                const int offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for (int k = 0; k < 13; ++k)
                    disk.put16(e + offsets[k], units[p * 13 + k]);
            }
        }
        const std::uint64_t e = at(dir_cluster, index++);
        // Deleting overwrites the first letter of the short name; without a long name it cannot be
        // recovered.
        if (deleted)
            raw[0] = 0xE5;
        disk.put(e, raw);
        disk.put8(e + 11, attr);
        // The first cluster is kept in two halves, the high one at 20 and the low one at 26.
        disk.put16(e + 20, static_cast<std::uint16_t>(first >> 16));
        disk.put16(e + 26, static_cast<std::uint16_t>(first));
        disk.put32(e + 28, size);
        // Seconds are stored in steps of two, so 10 stands for 20.
        disk.put16(e + 22, (13 << 11) | (45 << 5) | 10);         // 13:45:20
        disk.put16(e + 24, ((2024 - 1980) << 9) | (7 << 5) | 9); // 2024-07-09
        return index;
    }
};

TEST(FatReader, FindsDeletedEntriesWithTheirLongNamesInLiveAndDeletedFolders) {
    Fat32 f;
    // The index is passed from call to call because a long name takes a varying number of entries:
    // this one fills slots 0 to 2, and the next file starts at 3.
    std::size_t i = f.file(2, 0, "VIDEO1  MP4", 0x20, 100, 5000, true, u"Vídeo de la boda.mp4");
    i = f.file(2, i, "NOTAS   TXT", 0x20, 0, 0, false);
    i = f.file(2, i, "CLIP    MOV", 0x20, 300, 7000, true); // no long name: first letter lost
    i = f.file(2, i, "DCIM       ", 0x10, 10, 0, false);
    i = f.file(2, i, "OLD        ", 0x10, 20, 0, true);
    f.link(10, 0x0FFFFFFF);
    // A live folder whose deleted entry spells its long name with a separator.
    f.file(10, 0, ".          ", 0x10, 10, 0, false);
    f.file(10, 1, "A_B     JPG", 0x20, 400, 10, true, u"a/b\\c.jpg");
    // The deleted folder: its chain is gone, its first cluster free and still a folder.
    f.file(20, 0, ".          ", 0x10, 20, 0, false);
    // Not marked as deleted itself: it must be listed because the folder that holds it was
    // deleted.
    f.file(20, 1, "INSIDE  BIN", 0x20, 500, 123, false);

    auto fs = open_file_system(f.disk, 0, f.disk.size());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->geometry().kind, FsKind::fat32);
    EXPECT_EQ(fs->geometry().cluster_count, Fat32::kClusters);
    EXPECT_EQ(fs->geometry().data_start, f.data);
    const auto map = fs->read_allocation();
    // Cluster 20 still holds the deleted folder's entries, but its FAT entry is 0, so it counts as
    // free.
    EXPECT_EQ(map.used_count(), 2u); // the root and DCIM
    const auto listing = fs->deleted_entries();

    const auto* video = entry(listing, "Vídeo de la boda.mp4");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->parent, "/");
    EXPECT_EQ(video->size, 5000u);
    EXPECT_EQ(video->first_cluster, 100u);
    // The offset is that of the short entry. The two long-name entries sit at 0 and 1, hence index
    // 2.
    EXPECT_EQ(video->entry_offset, f.at(2, 2));
    ASSERT_TRUE(video->modified);
    // FAT times carry no zone, so the wall-clock time is counted as if it were UTC.
    EXPECT_EQ(video->modified->seconds, 1720532720); // 2024-07-09 13:45:20
    // The directory entry gives only the first cluster and the FAT holds no chain for it, so where
    // the rest of the file lies is not known.
    EXPECT_FALSE(video->runs_known);
    // The lost first letter is shown as an underscore.
    EXPECT_NE(entry(listing, "_LIP.MOV"), nullptr);
    const auto* old = entry(listing, "_LD");
    ASSERT_NE(old, nullptr);
    EXPECT_TRUE(old->directory);
    const auto* inside = entry(listing, "INSIDE.BIN");
    ASSERT_NE(inside, nullptr);
    // The path uses the deleted folder's name as recovered, underscore included.
    EXPECT_EQ(inside->parent, "/_LD/");
    // Both separators are replaced by underscores, so a name from the disk cannot add a level to a
    // path.
    const auto* slashed = entry(listing, "a_b_c.jpg");
    ASSERT_NE(slashed, nullptr);
    EXPECT_EQ(slashed->parent, "/DCIM/");
    EXPECT_TRUE(has_note(listing.notes, "nombre con caracteres no válidos"));
    EXPECT_EQ(entry(listing, "NOTAS.TXT"), nullptr);
}

// Damaged FATs, each a table row: what is broken, and the damage the reader reports.
TEST(FatReader, DamagedStructuresAreReportedNotFollowed) {
    struct Case {
        const char* what;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing.
        void (*harm)(Fat32&);
        const char* damage; // at open, allocation or walk
    };
    // Cluster numbers run from 2 to 70,001, so 70,050 lies outside. A FAT of 10 sectors has 1,280
    // entries, far fewer than the clusters need. The loop case makes the root go from 2 to 3 and
    // back to 2.
    const Case cases[] = {
        {"root chain loops", [](Fat32& f) { f.link(2, 3), f.link(3, 2); }, "en bucle"},
        {"root chain leaves the volume",
         [](Fat32& f) { f.link(2, static_cast<std::uint32_t>(Fat32::kClusters + 50)); },
         "fuera del volumen"},
        {"FAT shorter than the volume", [](Fat32& f) { f.disk.put32(36, 10); },
         "FAT más corta que el volumen"},
        {"volume larger than the source",
         [](Fat32& f) { f.disk.put32(32, static_cast<std::uint32_t>(Fat32::kTotal * 2)); },
         "mayor que su espacio"},
        {"root outside the volume", [](Fat32& f) { f.disk.put32(44, 0x0FFFFFF0); },
         "fuera del volumen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh volume for each row, so that one kind of harm cannot hide another.
        Fat32 f;
        c.harm(f);
        // Stays empty when nothing throws. The search for the expected text then fails, so a
        // reader that accepts the damage fails the row.
        std::string damage;
        try {
            auto fs = open_file_system(f.disk, 0, f.disk.size());
            // Null would mean that no file system was recognised. The damage must leave the volume
            // recognisable and be reported by an exception.
            ASSERT_NE(fs, nullptr);
            fs->read_allocation();
            fs->deleted_entries();
        } catch (const Damage& e) {
            damage = e.what();
        }
        EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
    }
}

TEST(FatReader, AFolderLoopOrDeepNestingIsBounded) {
    Fat32 f;
    // Folder A in the root holds folder B, whose chain leads back into A's cluster.
    f.file(2, 0, "A          ", 0x10, 10, 0, false);
    f.link(10, 0x0FFFFFFF);
    f.file(10, 0, "B          ", 0x10, 11, 0, false);
    // B is read from cluster 11 and then from A's cluster 10. A loop below the root only gives a
    // note, while a loop in the root's own chain throws, as the table of damaged FATs expects.
    f.link(11, 10);
    // And a chain of folders, each inside the last, deeper than the limit.
    f.file(2, 1, "DEEP       ", 0x10, 100, 0, false);
    // A hundred folders, in clusters 100 to 199, each holding the next one and a single deleted
    // file. The number of files listed therefore tells how many levels were visited.
    for (std::uint32_t c = 100; c < 200; ++c) {
        f.link(c, 0x0FFFFFFF);
        f.file(c, 0, "D          ", 0x10, c + 1, 0, false);
        f.file(c, 1, "GONE    BIN", 0x20, 0, 1, true);
    }
    auto fs = open_file_system(f.disk, 0, f.disk.size());
    ASSERT_NE(fs, nullptr);
    WalkLimits limits;
    // Well below the 100 levels built, so the walk must stop early and say so through truncated.
    limits.max_depth = 20;
    const auto listing = fs->deleted_entries(limits);
    EXPECT_TRUE(has_note(listing.notes, "en bucle"));
    EXPECT_TRUE(listing.truncated);
    // One deleted file per level, so 20 levels can give no more than 20 entries.
    EXPECT_LE(listing.entries.size(), 20u);
}

// ---------------------------------------------------------------------------------------
// exFAT: 512-byte sectors and clusters, the FAT at sector 24, the heap at sector 64; the
// bitmap in cluster 2, the root in cluster 4.

struct Exfat {
    static constexpr std::uint32_t kClusters = 1000;
    Disk disk{(64 + kClusters) * 512};
    // The next free slot in the root, shared by bitmap and file, which both move it on. The
    // constructor places the bitmap entry first, so at(4) is that entry, and the damage cases
    // depend on it.
    std::size_t root_index = 0;

    Exfat() {
        disk.put(0, {0xEB, 0x76, 0x90});
        disk.put(3, text("EXFAT   "));
        // Lengths and positions are in sectors: volume length at 72, FAT start at 80 and length at
        // 84, heap start at 88. Cluster count and root cluster follow at 92 and 96.
        disk.put64(72, 64 + kClusters);
        disk.put32(80, 24);
        // Eight sectors hold 1,024 entries of four bytes, enough for 1,000 clusters and the two
        // reserved entries.
        disk.put32(84, 8);
        disk.put32(88, 64);
        disk.put32(92, kClusters);
        disk.put32(96, 4);
        // Sizes are stored as powers of two: 2^9 bytes per sector, 2^0 sectors per cluster.
        disk.put8(108, 9);
        disk.put8(109, 0);
        disk.put8(110, 1);
        disk.put(510, {0x55, 0xAA});
        link(2, 0xFFFFFFFF);
        link(4, 0xFFFFFFFF);
        // One bit per cluster, rounded up to whole bytes: 125 for 1,000 clusters.
        bitmap(2, (kClusters + 7) / 8);
        // Bit 0 stands for cluster 2, the first one, so the three low bits are clusters 2 to 4.
        disk.put8(at(2), 0x07); // clusters 2, 3, 4 in use
    }
    std::uint64_t at(std::uint64_t cluster, std::size_t entry = 0) const {
        return (64 + (cluster - 2)) * 512 + entry * 32;
    }
    void link(std::uint64_t cluster, std::uint32_t next) {
        disk.put32(24 * 512 + cluster * 4, next);
    }
    // Adds the root entry that says where the allocation bitmap lies; the bits themselves are
    // written separately.
    void bitmap(std::uint32_t first, std::uint64_t length) {
        const std::uint64_t e = at(4, root_index++);
        disk.put8(e, 0x81);
        disk.put32(e + 20, first);
        disk.put64(e + 24, length);
    }
    // Writes an entry set: a file entry, a stream entry with the size and place, and one name
    // entry per 15 characters. Deleting only clears the top bit of each type byte, turning 0x85,
    // 0xC0 and 0xC1 into 0x05, 0x40 and 0x41, so unlike FAT the whole name survives.
    void file(const std::u16string& name, std::uint32_t first, std::uint64_t size, bool deleted,
              bool contiguous, bool folder = false) {
        const std::uint8_t in_use = deleted ? 0 : 0x80;
        // Rounded up: a name of 40 characters needs 3 entries, one of exactly 15 needs 1.
        const unsigned names = static_cast<unsigned>((name.size() + 14) / 15);
        const std::uint64_t e = at(4, root_index);
        disk.put8(e, 0x05 | in_use);
        // Counts the entries after this one: the stream entry and the names.
        disk.put8(e + 1, static_cast<std::uint8_t>(1 + names));
        disk.put16(e + 4, folder ? 0x10 : 0x20);
        // Date in the high half and time in the low half, packed as in FAT: 2024-07-09 13:45:20.
        disk.put32(e + 12, (((2024u - 1980) << 9 | 7 << 5 | 9) << 16) | (13 << 11 | 45 << 5 | 10));
        // The top bit says the offset is valid; the rest counts quarter hours, so 8 is two hours.
        disk.put8(e + 23, 0x80 | 8); // UTC+2
        const std::uint64_t s = e + 32;
        disk.put8(s, 0x40 | in_use);
        // Bit 1 says the clusters are consecutive and the FAT is not used. With it, start and size
        // are enough to place the file even after deletion.
        disk.put8(s + 1, contiguous ? 0x03 : 0x01);
        disk.put8(s + 3, static_cast<std::uint8_t>(name.size()));
        disk.put32(s + 20, first);
        disk.put64(s + 24, size);
        for (unsigned k = 0; k < names; ++k) {
            const std::uint64_t n = e + 64 + 32 * k;
            disk.put8(n, 0x41 | in_use);
            for (unsigned j = 0; j < 15 && k * 15 + j < name.size(); ++j)
                disk.put16(n + 2 + 2 * j, name[k * 15 + j]);
        }
        // File entry, stream entry and names; the next set starts right behind.
        root_index += 2 + names;
    }
};

TEST(ExfatReader, FindsDeletedEntrySetsAndPlacesContiguousFiles) {
    Exfat x;
    // The four sets take 5, 3, 3 and 3 slots. With the bitmap entry that is 15 of the 16 in the
    // root's only cluster, so one more file would spill into cluster 5, which the root's chain
    // does not reach.
    x.file(u"Película de las vacaciones de verano.mp4", 100, 40000, true, true);
    x.file(u"fragmentado.mov", 300, 9000, true, false);
    x.file(u"vivo.txt", 3, 10, false, true);
    x.file(u"con\\barra.jpg", 400, 10, true, true);
    auto fs = open_file_system(x.disk, 0, x.disk.size());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->geometry().kind, FsKind::exfat);
    EXPECT_EQ(fs->read_allocation().used_count(), 3u);
    const auto listing = fs->deleted_entries();
    ASSERT_EQ(listing.entries.size(), 3u);
    const auto* film = entry(listing, "Película de las vacaciones de verano.mp4");
    ASSERT_NE(film, nullptr);
    EXPECT_EQ(film->size, 40000u);
    EXPECT_EQ(film->first_cluster, 100u);
    ASSERT_TRUE(film->runs_known);
    // The run is in bytes and ends with the file: 40,000, not the 40,448 of its 79 clusters.
    EXPECT_EQ(film->runs, (std::vector<DiskRun>{{x.at(100), 40000}}));
    ASSERT_TRUE(film->modified);
    EXPECT_TRUE(film->modified->utc);
    // The entry holds local time at UTC+2, so the two hours are taken off.
    EXPECT_EQ(film->modified->seconds, 1720532720 - 2 * 3600);
    const auto* frag = entry(listing, "fragmentado.mov");
    ASSERT_NE(frag, nullptr);
    // Without the consecutive flag the place depends on the FAT, so only the first cluster is
    // known.
    EXPECT_FALSE(frag->runs_known);
    EXPECT_NE(entry(listing, "con_barra.jpg"), nullptr);
}

TEST(ExfatReader, DamagedStructuresAreReportedNotFollowed) {
    struct Case {
        const char* what;
        void (*harm)(Exfat&);
        const char* damage;
    };
    // The volume needs 125 bitmap bytes, and its clusters run from 2 to 1,001. A FAT of one sector
    // has 128 entries for the 1,002 needed. Type 0x83 makes the bitmap entry into another kind, so
    // none is found.
    const Case cases[] = {
        {"bitmap shorter than the volume", [](Exfat& x) { x.disk.put64(x.at(4) + 24, 10); },
         "mapa de bits más corto"},
        {"no bitmap", [](Exfat& x) { x.disk.put8(x.at(4), 0x83); }, "sin mapa de bits"},
        {"root chain loops", [](Exfat& x) { x.link(4, 5), x.link(5, 4); }, "en bucle"},
        {"root chain leaves the volume", [](Exfat& x) { x.link(4, 5000); }, "fuera del volumen"},
        {"heap larger than the volume", [](Exfat& x) { x.disk.put32(92, 100000); }, "incoherente"},
        {"FAT too short for the clusters", [](Exfat& x) { x.disk.put32(84, 1); }, "incoherente"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Exfat x;
        x.file(u"a.mp4", 100, 1000, true, true);
        // Applied last, so the damage replaces what the constructor and file wrote.
        c.harm(x);
        std::string damage;
        try {
            auto fs = open_file_system(x.disk, 0, x.disk.size());
            ASSERT_NE(fs, nullptr);
            fs->read_allocation();
            fs->deleted_entries();
        } catch (const Damage& e) {
            damage = e.what();
        }
        EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
    }
}

TEST(ExfatReader, AContiguousFilePastTheVolumeGetsNoRuns) {
    Exfat x;
    // From cluster 900 only 102 clusters remain, about 52 KB, against a size of 10 million bytes.
    // The entry is still listed, but with no place on disk.
    x.file(u"enorme.mp4", 900, 10'000'000, true, true);
    auto fs = open_file_system(x.disk, 0, x.disk.size());
    const auto listing = fs->deleted_entries();
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_FALSE(listing.entries[0].runs_known);
}

// ---------------------------------------------------------------------------------------
// NTFS: 512-byte sectors, 4 KiB clusters, 1,000 clusters; the MFT (32 records of 1 KiB) in
// clusters 4-11, $Bitmap's data in cluster 12.

Bytes runlist(const std::vector<std::pair<std::int64_t, std::uint64_t>>& runs) {
    Bytes out;
    std::int64_t last = 0;
    for (auto [lcn, count] : runs) {
        // The low digit is the number of length bytes, the high digit the number of offset bytes.
        // A count must therefore fit in 16 bits.
        out.push_back(0x42);
        out.push_back(static_cast<std::uint8_t>(count));
        out.push_back(static_cast<std::uint8_t>(count >> 8));
        // Converted to unsigned so that a step backwards comes out in two's complement, which is
        // how the list stores it.
        const auto delta = static_cast<std::uint64_t>(lcn - last);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(delta >> (8 * i)));
        last = lcn;
    }
    out.push_back(0);
    return out;
}

struct MftRecord {
    Bytes r = Bytes(1024);
    // Where the next attribute goes. It starts behind the header and the update sequence, which
    // takes bytes 48 to 53, rounded up to a multiple of 8.
    std::size_t at = 56;
    explicit MftRecord(bool in_use, bool folder = false) {
        std::copy_n("FILE", 4, r.begin());
        // The update sequence is at 48 and has 3 words: the sequence number and one saved word for
        // each of the two sectors.
        r[4] = 48;
        r[6] = 3;
        r[20] = 56;
        r[22] = static_cast<std::uint8_t>((in_use ? 1 : 0) | (folder ? 2 : 0));
        // The allocated size of the record, 0x0400 or 1,024 bytes.
        r[28] = 0x00;
        r[29] = 0x04;
    }
    // Appends one attribute and moves the cursor on. A resident attribute has a 24-byte header and
    // holds its value; the other kind has a 64-byte header followed by a run list. The caller must
    // keep the total within the record, leaving room for the end mark.
    void attr(std::uint32_t type, const Bytes& header_tail, const Bytes& body, bool resident) {
        const std::size_t head = resident ? 24 : 64;
        std::size_t length = head + body.size();
        // Attributes start on multiples of 8: a one-byte value gives 25 bytes, rounded to 32. The
        // exact value length is stored apart, at 16.
        length = (length + 7) / 8 * 8;
        auto put = [&](std::size_t o, std::uint64_t v, int n) {
            for (int i = 0; i < n; ++i)
                r[at + o + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(0, type, 4);
        put(4, length, 4);
        r[at + 8] = resident ? 0 : 1;
        // Copied before the fields below are set, because the tail of data_runs covers the run
        // list offset at 32 with zeros.
        std::copy(header_tail.begin(), header_tail.end(), r.begin() + at + 16);
        if (resident) {
            put(16, body.size(), 4);
            put(20, 24, 2);
        } else {
            put(32, 64, 2);
        }
        std::copy(body.begin(), body.end(), r.begin() + at + head);
        at += length;
    }
    void resident(std::uint32_t type, const Bytes& value) { attr(type, {}, value, true); }
    void data_runs(const std::vector<std::pair<std::int64_t, std::uint64_t>>& runs,
                   std::uint64_t size) {
        // The tail fills the header from 16 to 63, so index 32 in it is offset 48 of the
        // attribute.
        Bytes tail(48, 0); // from offset 16: VCNs, run list offset, sizes
        for (int i = 0; i < 8; ++i)
            tail[32 + i] = static_cast<std::uint8_t>(size >> (8 * i)); // real size at 48
        attr(0x80, tail, runlist(runs), false);
    }
    // A $FILE_NAME value: the parent's record number in the low 6 bytes, the name length at 64,
    // the name space at 65 and the name from 66. Space 1 is the Win32 name, 2 the DOS short name,
    // 3 a name that serves as both. Record 5 is the root folder.
    void file_name(const std::u16string& name, std::uint8_t space, std::uint64_t parent = 5) {
        Bytes v(66 + 2 * name.size());
        for (int i = 0; i < 6; ++i)
            v[i] = static_cast<std::uint8_t>(parent >> (8 * i));
        v[64] = static_cast<std::uint8_t>(name.size());
        v[65] = space;
        for (std::size_t i = 0; i < name.size(); ++i) {
            v[66 + 2 * i] = static_cast<std::uint8_t>(name[i]);
            v[67 + 2 * i] = static_cast<std::uint8_t>(name[i] >> 8);
        }
        resident(0x30, v);
    }
    // Ends the attributes and applies the update sequence, as the disk holds it.
    Bytes finish() {
        for (int i = 0; i < 4; ++i)
            r[at + i] = 0xFF;
        at += 8;
        r[24] = static_cast<std::uint8_t>(at);
        r[25] = static_cast<std::uint8_t>(at >> 8);
        r[48] = 1; // sequence number 1
        // The last two bytes of each sector are saved behind the sequence number and replaced by
        // it. A reader checks that both ends hold the number, then puts the saved bytes back.
        for (int s = 0; s < 2; ++s) {
            r[50 + 2 * s] = r[s * 512 + 510];
            r[51 + 2 * s] = r[s * 512 + 511];
            r[s * 512 + 510] = 1;
            r[s * 512 + 511] = 0;
        }
        return r;
    }
};

struct Ntfs {
    // The volume's 8,000 sectors and one more behind them.
    Disk disk{1000 * 4096 + 512};
    std::uint64_t mft = 4 * 4096;
    Ntfs() {
        disk.put(0, {0xEB, 0x52, 0x90});
        disk.put(3, text("NTFS    "));
        disk.put16(11, 512);
        disk.put8(13, 8);
        disk.put64(40, 8000);
        disk.put64(48, 4);
        // As a signed byte this is -10, and a negative value gives the record size as a power of
        // two.
        disk.put8(64, 0xF6); // 2^10-byte records
        disk.put(510, {0x55, 0xAA});
        MftRecord m(true);
        m.file_name(u"$MFT", 3, 5);
        // The MFT describes itself: 8 clusters from cluster 4, enough for 32 records. Slots never
        // filled are zeros and lack the FILE mark.
        m.data_runs({{4, 8}}, 32 * 1024);
        record(0, m.finish());
        MftRecord b(true);
        b.file_name(u"$Bitmap", 3, 5);
        // 125 bytes are 1,000 bits, one per cluster.
        b.data_runs({{12, 1}}, 125);
        record(6, b.finish());
        // Eight bits and then five, with the lowest bit standing for the lowest cluster.
        disk.put(12 * 4096, {0xFF, 0x1F}); // clusters 0-12 in use
    }
    // n must stay below 32, or the record lands beyond the MFT, in the bitmap's cluster.
    void record(std::uint64_t n, const Bytes& r) { disk.put(mft + n * 1024, r); }
};

TEST(NtfsReader, FindsRecordsNotInUseWithTheirWin32NameAndRuns) {
    Ntfs n;
    MftRecord folder(true, true);
    folder.file_name(u"Vídeos", 1, 5);
    n.record(16, folder.finish());
    MftRecord clip(false);
    clip.resident(0x10, Bytes(48, 0));
    // The DOS name comes first in the record, so a reader that simply took the first name would
    // fail.
    clip.file_name(u"BODADE~1.MP4", 2, 16);
    clip.file_name(u"Boda de Ana.mp4", 1, 16);
    clip.data_runs({{100, 2}, {200, 1}}, 10000);
    n.record(20, clip.finish());
    MftRecord note(false);
    note.file_name(u"nota.txt", 3, 5);
    note.resident(0x80, text("hola"));
    n.record(21, note.finish());

    auto fs = open_file_system(n.disk, 0, n.disk.size());
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->geometry().kind, FsKind::ntfs);
    EXPECT_EQ(fs->geometry().cluster_count, 1000u);
    EXPECT_EQ(fs->read_allocation().used_count(), 13u);
    const auto listing = fs->deleted_entries();
    // The live folder and the two system records are in use and must not be listed.
    ASSERT_EQ(listing.entries.size(), 2u);
    const auto* c = entry(listing, "Boda de Ana.mp4");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->parent, "/Vídeos/");
    EXPECT_EQ(c->record, 20u);
    EXPECT_EQ(c->size, 10000u);
    EXPECT_EQ(c->first_cluster, 100u);
    ASSERT_TRUE(c->runs_known);
    // Runs are cut to the file's size: three clusters hold 12,288 bytes, but 10,000 less the first
    // 8,192 leaves 1,808 for the second run.
    EXPECT_EQ(c->runs, (std::vector<DiskRun>{{100 * 4096, 8192}, {200 * 4096, 1808}}));
    const auto* t = entry(listing, "nota.txt");
    ASSERT_NE(t, nullptr);
    // A small file lies inside its record, so its contents come back whole and need no clusters.
    EXPECT_TRUE(t->resident);
    EXPECT_EQ(t->resident_bytes, text("hola"));
}

TEST(NtfsReader, DamagedRecordsAreSkippedOrReported) {
    Ntfs n;
    MftRecord bad(false);
    bad.file_name(u"malo.mp4", 1);
    auto r = bad.finish();
    r[1022] = 9; // the second sector's end no longer holds the sequence number
    n.record(20, r);
    MftRecord far(false);
    far.file_name(u"lejos.mp4", 1);
    // Clusters 990 to 1,039, in a volume that ends at 999.
    far.data_runs({{990, 50}}, 50 * 4096);
    n.record(21, far.finish());
    MftRecord loopy(false);
    loopy.file_name(u"raro.mp4", 1);
    loopy.resident(0x80, text("x"));
    auto l = loopy.finish();
    // The length of the name attribute is 112, which fits in this byte, so clearing it makes the
    // whole field 0.
    l[56 + 4] = 0; // an attribute of length 0: the walk must stop, not spin
    n.record(22, l);

    auto fs = open_file_system(n.disk, 0, n.disk.size());
    ASSERT_NE(fs, nullptr);
    const auto listing = fs->deleted_entries();
    EXPECT_EQ(entry(listing, "malo.mp4"), nullptr);
    EXPECT_TRUE(has_note(listing.notes, "correcciones no válidas"));
    const auto* far_entry = entry(listing, "lejos.mp4");
    // A bad run list costs the file only its place on disk; the name is still listed.
    ASSERT_NE(far_entry, nullptr);
    EXPECT_FALSE(far_entry->runs_known);
    EXPECT_TRUE(has_note(listing.notes, "series fuera del volumen"));
    EXPECT_TRUE(has_note(listing.notes, "atributos mal formados"));
}

TEST(NtfsReader, DamagedMetadataIsReported) {
    struct Case {
        const char* what;
        void (*harm)(Ntfs&);
        const char* damage;
    };
    // Byte 510 of the first record should hold the sequence number 1. Cluster 5,000 is beyond the
    // 1,000 there are. A record size of 0x40 is positive, so it counts clusters: 64 of 4 KiB make
    // a record of 256 KiB.
    const Case cases[] = {
        {"$MFT fixups", [](Ntfs& n) { n.disk.put8(n.mft + 510, 7); }, "$MFT dañado"},
        {"$MFT outside the volume", [](Ntfs& n) { n.disk.put64(48, 5000); }, "fuera del volumen"},
        {"$Bitmap runs past the end",
         [](Ntfs& n) {
             // Replaces the whole $Bitmap record with one whose run covers clusters 995 to 1,004.
             MftRecord b(true);
             b.data_runs({{995, 10}}, 125);
             n.record(6, b.finish());
         },
         "$Bitmap fuera del volumen"},
        {"$Bitmap shorter than the volume",
         [](Ntfs& n) {
             // 100 bytes describe 800 clusters, 200 too few.
             MftRecord b(true);
             b.data_runs({{12, 1}}, 100);
             n.record(6, b.finish());
         },
         "mapa de bits más corto"},
        {"volume larger than the source", [](Ntfs& n) { n.disk.put64(40, 80000); },
         "mayor que su espacio"},
        {"huge records", [](Ntfs& n) { n.disk.put8(64, 0x40); }, "incoherente"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ntfs n;
        c.harm(n);
        std::string damage;
        try {
            auto fs = open_file_system(n.disk, 0, n.disk.size());
            ASSERT_NE(fs, nullptr);
            fs->read_allocation();
            fs->deleted_entries();
        } catch (const Damage& e) {
            damage = e.what();
        }
        EXPECT_NE(damage.find(c.damage), std::string::npos) << damage;
    }
}

TEST(NtfsRuns, DecodeSignedDeltasAndSparseRunsAndRefuseMalformedLists) {
    // 0x21: 1 length byte, 2 offset bytes. 0x01: sparse. A negative delta goes back.
    const Bytes list = {0x21, 0x10, 0x00, 0x01, 0x01, 0x05, 0x11, 0x04, 0xF0, 0x00};
    // The first run starts at 0x0100, or 256. The sparse run has no offset and leaves the base
    // alone, so 0xF0, which is -16, counts from 256 and gives 240.
    EXPECT_EQ(decode_runs(list.data(), list.size()),
              (std::vector<ClusterRun>{{256, 16}, {kSparseRun, 5}, {240, 4}}));
    const Bytes cases[] = {
        {0x21, 0x10},             // ends inside a run
        {0x11, 0x00, 0x05, 0x00}, // a run of no clusters
        {0x11, 0x01, 0x80, 0x00}, // before cluster 0
        {0x91, 0x01, 0x05, 0x00}, // a 9-byte offset
    };
    for (const auto& bad : cases)
        EXPECT_THROW(decode_runs(bad.data(), bad.size()), Damage);
    // A hundred runs of one cluster against a limit of 50, which keeps a long list from growing
    // the result without bound.
    Bytes many;
    for (int i = 0; i < 100; ++i)
        many.insert(many.end(), {0x11, 0x01, 0x01});
    EXPECT_THROW(decode_runs(many.data(), many.size(), 50), Damage);
}

// ---------------------------------------------------------------------------------------
// Partition tables.

struct Mbr {
    Disk disk;
    explicit Mbr(std::uint64_t size = 64ull << 20) : disk(size) { disk.put(510, {0x55, 0xAA}); }
    // Fills one of the four slots of the table in the given sector, either the MBR at 0 or the
    // record of a logical partition. It also signs that sector, as such a record needs the 55 AA
    // mark of its own.
    void entry(std::uint64_t sector, int slot, std::uint8_t type, std::uint32_t start,
               std::uint32_t count) {
        const std::uint64_t e = sector * 512 + 446 + 16 * slot;
        disk.put8(e + 4, type);
        disk.put32(e + 8, start);
        disk.put32(e + 12, count);
        disk.put(sector * 512 + 510, {0x55, 0xAA});
    }
};

TEST(PartitionTables, MbrWithAChainOfLogicalPartitions) {
    Mbr m;
    m.entry(0, 0, 0x0C, 2048, 4096);
    m.entry(0, 1, 0x0F, 8192, 100000);
    m.entry(8192, 0, 0x07, 2048, 1000);   // logical 5, relative to its own record
    m.entry(8192, 1, 0x05, 10000, 20000); // next record, relative to the extended start
    m.entry(18192, 0, 0x0B, 63, 500);
    const auto t = read_partition_table(m.disk);
    EXPECT_EQ(t.kind, TableKind::mbr);
    // The extended partition is only a container and is not counted.
    ASSERT_EQ(t.partitions.size(), 3u);
    EXPECT_EQ(t.partitions[0].offset, 2048u * 512);
    // Logical partitions are numbered from 5, after the four primary slots.
    EXPECT_EQ(t.partitions[1].number, 5u);
    EXPECT_EQ(t.partitions[1].offset, (8192u + 2048) * 512);
    EXPECT_EQ(t.partitions[2].number, 6u);
    // The second record is at 8192 + 10000 = 18192, and its partition starts 63 sectors after
    // that.
    EXPECT_EQ(t.partitions[2].offset, (18192u + 63) * 512);
    EXPECT_EQ(t.partitions[2].length, 500u * 512);
    EXPECT_TRUE(t.notes.empty());
}

TEST(PartitionTables, HostileTablesAreNotedAndBounded) {
    {
        SCOPED_TRACE("a logical chain that loops back to its first record");
        Mbr m;
        m.entry(0, 0, 0x05, 2048, 100000);
        m.entry(2048, 0, 0x07, 63, 100);
        m.entry(2048, 1, 0x05, 4096, 1000);
        m.entry(6144, 0, 0x07, 63, 100);
        m.entry(6144, 1, 0x05, 0, 1000);          // back to the first, relative 0 ends the chain
        // Offset 462 is the second slot, and 8 its start field. Counted from the extended start,
        // 2048 + 4096 is 6144, the very record being read.
        m.disk.put32(6144 * 512 + 462 + 8, 4096); // pointing at itself instead: a loop
        const auto t = read_partition_table(m.disk);
        EXPECT_TRUE(has_note(t.notes, "en bucle"));
        // What was found before the loop is kept.
        EXPECT_EQ(t.partitions.size(), 2u);
    }
    {
        SCOPED_TRACE("a partition past the end of the source");
        // 2,048 sectors: the first partition starts inside and is cut to the 1,024 sectors left,
        // the second starts at 4,000 and is dropped.
        Mbr m(1 << 20);
        m.entry(0, 0, 0x07, 1024, 100000);
        m.entry(0, 1, 0x07, 4000, 10);
        const auto t = read_partition_table(m.disk);
        ASSERT_EQ(t.partitions.size(), 1u);
        EXPECT_EQ(t.partitions[0].length, (1u << 20) - 1024 * 512);
        EXPECT_TRUE(has_note(t.notes, "se recorta"));
        EXPECT_TRUE(has_note(t.notes, "fuera del origen"));
    }
    {
        SCOPED_TRACE("a protective MBR whose GPT has a wrong sum or a huge count");
        // The header's sum is left at zero in both rounds. With the huge count, 0x10000000 entries
        // of 128 bytes make 32 GiB, a product that comes out as 0 in 32 bits.
        for (std::uint32_t count : {128u, 0x10000000u}) {
            Mbr m;
            m.entry(0, 0, 0xEE, 1, 0xFFFFFFFF);
            m.disk.put(512, text("EFI PART"));
            m.disk.put32(512 + 12, 92);
            m.disk.put64(512 + 72, 2);
            m.disk.put32(512 + 80, count);
            m.disk.put32(512 + 84, 128);
            const auto t = read_partition_table(m.disk);
            EXPECT_TRUE(t.partitions.empty());
            EXPECT_FALSE(t.notes.empty());
        }
    }
}

TEST(PartitionTables, GptEntriesWithTheirNames) {
    Mbr m;
    m.entry(0, 0, 0xEE, 1, 0xFFFFFFFF);
    Bytes entries(128 * 128);
    // The first three groups of a GUID are stored lowest byte first and the last two as written,
    // so A2 A0 D0 EB reads as EBD0A0A2.
    const Bytes type = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                        0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    // Goes in the second slot. The first keeps a type of zeros, which marks it unused, yet the
    // partition must still be number 2.
    std::copy(type.begin(), type.end(), entries.begin() + 128);
    auto put64 = [&](std::size_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            entries[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put64(128 + 32, 2048);
    // The last sector is part of the partition: 4095 - 2048 + 1 gives 2,048 sectors.
    put64(128 + 40, 4095);
    // Names are UTF-16, so each letter takes two bytes and the high ones stay zero.
    entries[128 + 56] = 'D';
    entries[128 + 58] = 'a';
    m.disk.put(1024, entries);
    Bytes h(92);
    std::copy_n("EFI PART", 8, h.begin());
    h[12] = 92;
    h[72] = 2;
    h[80] = 128;
    h[84] = 128;
    // The order matters: the header's own sum covers the sum of the entries at 88, so that one is
    // stored first. The header is summed while its field at 16 is still zero, as GPT defines it.
    const std::uint32_t sum = crc32(entries.data(), entries.size());
    for (int i = 0; i < 4; ++i)
        h[88 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    const std::uint32_t hsum = crc32(h.data(), h.size());
    for (int i = 0; i < 4; ++i)
        h[16 + i] = static_cast<std::uint8_t>(hsum >> (8 * i));
    m.disk.put(512, h);
    const auto t = read_partition_table(m.disk);
    EXPECT_EQ(t.kind, TableKind::gpt);
    ASSERT_EQ(t.partitions.size(), 1u);
    EXPECT_EQ(t.partitions[0].number, 2u);
    EXPECT_EQ(t.partitions[0].offset, 2048u * 512);
    EXPECT_EQ(t.partitions[0].length, 2048u * 512);
    EXPECT_EQ(t.partitions[0].name, "Da");
    EXPECT_EQ(t.partitions[0].gpt_type, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
}

TEST(Crc32, IsTheIeeeSum) {
    // The usual check value for this CRC. The GPT test builds its sums with the same function it
    // tests, so a wrong variant would agree with itself there; this fixed number would reveal it.
    const std::string s = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), 0xCBF43926u);
}

// ---------------------------------------------------------------------------------------
// The disk as a whole.

TEST(DiskMap, ADamagedFileSystemIsScannedWholeAndSaidSo) {
    Fat32 f;
    f.link(2, 3);
    f.link(3, 2); // the root loops: no deleted entries can be trusted
    const auto map = read_disk(f.disk);
    ASSERT_EQ(map.volumes.size(), 1u);
    EXPECT_FALSE(map.volumes[0].usable());
    // The free space becomes the whole disk, with no cluster left out as in use.
    EXPECT_EQ(free_space_runs(map), (std::vector<DiskRun>{{0, f.disk.size()}}));
    // One line only, as this disk has no partition table to report.
    const auto lines = status_lines(map);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Sistema de archivos FAT32 en 0x0000000000 dañado (cadena de clústeres "
                        "en bucle): se examina entero");
}

TEST(DiskMap, FreeSpaceIsFreeClustersPlusWhatLiesOutsideAndTheStatusSaysWhatWasFound) {
    // An exFAT volume in an MBR partition at 1 MiB, in a disk with 1 MiB after it.
    Exfat x;
    x.file(u"a.mp4", 100, 1000, true, true);
    Mbr m(2 * 1048576 + x.disk.size());
    m.entry(0, 0, 0x07, 2048, static_cast<std::uint32_t>(x.disk.size() / 512));
    // Copies the finished volume into the partition byte for byte. Its fields are relative to its
    // own start, so nothing in it needs changing.
    Bytes volume(static_cast<std::size_t>(x.disk.size()));
    x.disk.read(0, volume.data(), volume.size());
    m.disk.put(1048576, volume);
    const auto map = read_disk(m.disk);
    ASSERT_EQ(map.volumes.size(), 1u);
    ASSERT_TRUE(map.volumes[0].usable()) << map.volumes[0].damage;
    const std::uint64_t heap = 1048576 + 64 * 512;
    // Boot sector, FAT and the three clusters in use are left out. The 997 free clusters reach the
    // end of the volume and touch the last 1 MiB, so both come back as a single run.
    EXPECT_EQ(free_space_runs(map),
              (std::vector<DiskRun>{{0, 1048576},
                                    {heap + 3 * 512, (Exfat::kClusters - 3) * 512 + 1048576}}));
    // 997 clusters are 510,464 bytes, which is 0.49 when a MB is counted as 1,048,576 bytes. The
    // space outside the volume is not part of that figure.
    EXPECT_EQ(status_lines(map),
              (std::vector<std::string>{
                  "Tabla de particiones MBR: 1 partición",
                  "Sistema de archivos exFAT en 0x0000100000: clúster de 512 bytes, 0.49 MB "
                  "libres, 1 archivo borrado"}));
}

} // namespace
