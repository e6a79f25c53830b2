/*
 * Finds the partitions of a source from its first sector, taken as an MBR, and returns them with
 * Spanish notes on what was inconsistent. A file system's boot sector is ruled out first; then a
 * protective entry leads to the GPT, tried at two sector sizes, and failing that the four MBR
 * entries are read, with an extended one followed through its chain of boot records. The GPT,
 * primary and logical paths all hand their partitions to one function that clips them to the
 * source, so the stored ranges lie inside it. Damage seen here becomes a note in the shared table,
 * and what was already found is kept.
 */
#include "carver/volumes/partitions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "carver/volumes/detail.h"
#include "carver/volumes/file_system.h"

namespace reelsift::volumes {

using detail::le16;
using detail::le32;
using detail::le64;

// The value is inverted on entry and again on return, so a previous result can be passed as `crc`
// to continue over the next block: crc32(b, n, crc32(a, m)) equals the CRC of a followed by b. The
// table is built on the first call only.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

namespace {

// Bounds the walk along the extended chain, counted in boot records visited.
constexpr std::size_t kMaxLogical = 128;
// Caps at 1 MiB what is allocated for the entry array, whose size comes from the disk.
constexpr std::uint64_t kMaxGptEntryBytes = 1 << 20;

bool extended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The first three fields are stored little-endian and the last eight bytes in printing order, so
// leading bytes 28 73 2A C1 print as C12A7328. The text is 36 characters plus the terminator,
// which fits the buffer.
std::string guid_text(const std::uint8_t* g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", le32(g),
                  le16(g + 4), le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

// Adds a partition, clipped to the source; notes what had to be clipped or dropped.
void add(PartitionTable& t, std::uint64_t size, Partition p) {
    if (p.length == 0)
        return;
    // Must come before the clipping below, because size - p.offset would wrap for an offset past
    // the end.
    if (p.offset >= size) {
        t.notes.push_back("partición " + std::to_string(p.number) + " fuera del origen; se ignora");
        return;
    }
    // Compared by subtraction so that a huge length cannot overflow a sum. With size 1000, offset
    // 600 and length 500, the partition is cut to 400.
    if (p.length > size - p.offset) {
        t.notes.push_back("partición " + std::to_string(p.number) +
                          " más allá del final del origen; se recorta");
        p.length = size - p.offset;
    }
    t.partitions.push_back(std::move(p));
}

// Tries the GPT header at LBA 1, which is byte `sector` of the source. The kind and sector size
// are set only after both checksums match, so a false return changes nothing in `t` but its notes.
bool read_gpt(ByteSource& source, std::uint32_t sector, PartitionTable& t) {
    const auto h = read_bytes(source, sector, sector);
    if (h.size() < 92 || std::string(h.begin(), h.begin() + 8) != "EFI PART")
        return false;
    const std::uint32_t header_size = le32(&h[12]);
    if (header_size < 92 || header_size > sector) {
        t.notes.push_back("cabecera GPT no válida");
        return false;
    }
    std::vector<std::uint8_t> copy(h.begin(), h.begin() + header_size);
    // The header's checksum is defined with its own field as zero, so it is computed over a copy
    // with those four bytes cleared.
    std::fill(copy.begin() + 16, copy.begin() + 20, 0);
    if (crc32(copy.data(), copy.size()) != le32(&h[16])) {
        t.notes.push_back("suma de control de la cabecera GPT no válida");
        return false;
    }
    const std::uint64_t entries_lba = le64(&h[72]);
    const std::uint32_t count = le32(&h[80]), entry_size = le32(&h[84]);
    // An entry's name ends at byte 56 + 72 = 128, hence the minimum size. The product is taken in
    // 64 bits, and the limit on entries_lba keeps its multiplication by `sector` below from
    // overflowing.
    if (entry_size < 128 || entry_size % 8 != 0 ||
        std::uint64_t(count) * entry_size > kMaxGptEntryBytes ||
        entries_lba > source.size() / sector) {
        t.notes.push_back("tabla GPT no válida");
        return false;
    }
    const auto entries = read_bytes(source, entries_lba * sector,
                                    static_cast<std::size_t>(std::uint64_t(count) * entry_size));
    if (entries.size() != std::uint64_t(count) * entry_size ||
        crc32(entries.data(), entries.size()) != le32(&h[88])) {
        t.notes.push_back("suma de control de las entradas GPT no válida");
        return false;
    }
    t.kind = TableKind::gpt;
    t.sector_size = sector;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &entries[std::size_t(i) * entry_size];
        // An all-zero type GUID marks an unused slot. It is skipped, but numbering follows the
        // index, so later entries keep their numbers.
        if (std::all_of(e, e + 16, [](std::uint8_t v) { return v == 0; }))
            continue;
        // Both sectors are inclusive: 2048 to 4095 is 2048 sectors, or 1048576 bytes at 512 each.
        // The upper bound on `last` keeps these products within 64 bits.
        const std::uint64_t first = le64(e + 32), last = le64(e + 40);
        if (last < first || last >= (~std::uint64_t(0)) / sector) {
            t.notes.push_back("entrada GPT " + std::to_string(i + 1) + " no válida");
            continue;
        }
        Partition p;
        p.number = i + 1;
        p.offset = first * sector;
        p.length = (last - first + 1) * sector;
        p.gpt_type = guid_text(e);
        std::uint16_t units[36];
        for (int k = 0; k < 36; ++k)
            units[k] = le16(e + 56 + 2 * k);
        p.name = detail::utf16_to_utf8(units, 36);
        add(t, source.size(), std::move(p));
    }
    return true;
}

void read_logical(ByteSource& source, std::uint64_t ext_start, std::uint64_t ext_length,
                  PartitionTable& t) {
    std::set<std::uint64_t> seen;
    std::uint64_t ebr = ext_start;
    unsigned number = 5;
    while (true) {
        if (seen.size() >= kMaxLogical) {
            t.notes.push_back("demasiadas particiones lógicas");
            return;
        }
        // A link back to a record already visited would otherwise repeat its partitions.
        if (!seen.insert(ebr).second) {
            t.notes.push_back("cadena de particiones lógicas en bucle");
            return;
        }
        const auto s = read_bytes(source, ebr, 512);
        if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA) {
            t.notes.push_back("registro de arranque extendido no válido");
            return;
        }
        // The first entry describes this record's logical partition, relative to the record
        // itself; the second links to the next record, relative to the start of the whole extended
        // partition. Mixing the two bases would misplace everything after the first record.
        const std::uint8_t* e0 = &s[446];
        const std::uint8_t* e1 = &s[462];
        if (e0[4] != 0 && le32(e0 + 12) != 0) {
            Partition p;
            p.number = number++;
            p.mbr_type = e0[4];
            p.offset = ebr + std::uint64_t(le32(e0 + 8)) * 512;
            p.length = std::uint64_t(le32(e0 + 12)) * 512;
            // Only noted: the partition is still added, clipped to the source and not to the
            // extended partition.
            if (p.offset + p.length > ext_start + ext_length)
                t.notes.push_back("partición lógica " + std::to_string(p.number) +
                                  " fuera de la extendida");
            add(t, source.size(), std::move(p));
        }
        if (!extended(e1[4]) || le32(e1 + 8) == 0)
            return;
        ebr = ext_start + std::uint64_t(le32(e1 + 8)) * 512;
        if (ebr >= ext_start + ext_length) {
            t.notes.push_back("cadena de particiones lógicas fuera de la extendida");
            return;
        }
    }
}

// Whether the sector reads as a FAT, exFAT or NTFS boot sector rather than an MBR.
bool boot_sector(const std::vector<std::uint8_t>& s) {
    const std::string oem(s.begin() + 3, s.begin() + 11);
    if (oem == "NTFS    " || oem == "EXFAT   ")
        return true;
    if (!(s[0] == 0xEB || s[0] == 0xE9))
        return false;
    const std::uint16_t bps = le16(&s[11]);
    const std::uint8_t spc = s[13];
    // spc & (spc - 1) is zero only for powers of two: 8 & 7 is 0, while 6 & 5 is 4.
    return (bps == 512 || bps == 1024 || bps == 2048 || bps == 4096) && spc != 0 &&
           (spc & (spc - 1)) == 0 && le16(&s[14]) != 0 && s[16] != 0;
}

} // namespace

PartitionTable read_partition_table(ByteSource& source) {
    PartitionTable t;
    const auto s = read_bytes(source, 0, 512);
    // The size test comes first because the later ones, and boot_sector, index into the sector.
    if (s.size() < 512 || s[510] != 0x55 || s[511] != 0xAA || boot_sector(s))
        return t;
    std::vector<const std::uint8_t*> entries;
    bool protective = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = &s[446 + 16 * i];
        if (e[0] != 0x00 && e[0] != 0x80)
            return t; // not a partition table
        if (e[4] == 0xEE)
            protective = true;
        entries.push_back(e);
    }
    if (protective) {
        // A failed attempt may leave notes, which stay in the result even when the other size
        // succeeds.
        for (std::uint32_t sector : {512u, 4096u})
            if (read_gpt(source, sector, t))
                return t;
        t.notes.push_back("MBR protector sin GPT válida");
    }
    t.kind = TableKind::mbr;
    bool seen_extended = false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* e = entries[i];
        const std::uint8_t type = e[4];
        const std::uint64_t start = std::uint64_t(le32(e + 8)) * 512;
        const std::uint64_t length = std::uint64_t(le32(e + 12)) * 512;
        if (type == 0 || length == 0 || type == 0xEE)
            continue;
        if (extended(type)) {
            if (seen_extended) {
                t.notes.push_back("más de una partición extendida");
                continue;
            }
            seen_extended = true;
            if (start >= source.size()) {
                t.notes.push_back("partición extendida fuera del origen");
                continue;
            }
            // Logical partitions are added at the extended entry's place, so numbers in the list
            // may run 1, 5, 6, 3.
            read_logical(source, start, std::min(length, source.size() - start), t);
            continue;
        }
        Partition p;
        p.number = static_cast<unsigned>(i + 1);
        p.mbr_type = type;
        p.offset = start;
        p.length = length;
        add(t, source.size(), std::move(p));
    }
    return t;
}

} // namespace reelsift::volumes
