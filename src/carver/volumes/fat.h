// FAT12, FAT16 and FAT32.
#pragma once

#include <memory>
#include <vector>

#include "carver/volumes/file_system.h"

namespace reelsift::volumes {

// nullptr when `boot` is not a FAT boot sector; Damage when it is one that does not fit.
std::unique_ptr<FileSystem> open_fat(ByteSource& source, std::uint64_t offset, std::uint64_t length,
                                     const std::vector<std::uint8_t>& boot);

} // namespace reelsift::volumes
