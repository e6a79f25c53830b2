// Partition tables: MBR with its chain of extended boot records, and GPT behind its
// protective MBR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carver/volumes/byte_source.h"

namespace reelsift::volumes {

enum class TableKind { none, mbr, gpt };

struct Partition {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    unsigned number = 0;       // MBR: 1-4 primary, 5 on logical; GPT: the entry's index + 1
    std::uint8_t mbr_type = 0; // MBR
    std::string gpt_type;      // GPT: the type GUID as text
    std::string name;          // GPT: the entry's name
};

struct PartitionTable {
    TableKind kind = TableKind::none;
    std::uint32_t sector_size = 512;
    std::vector<Partition> partitions; // in the table's order
    std::vector<std::string> notes;    // what did not hold together (Spanish)
};

// The source's partition table. A source whose first sector is a file system's boot sector
// has none (kind none, no partitions), as has one without a valid table.
PartitionTable read_partition_table(ByteSource& source);

// CRC-32 (IEEE 802.3), as GPT uses it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

} // namespace reelsift::volumes
