// exFAT.
#pragma once

#include <memory>
#include <vector>

#include "carver/volumes/file_system.h"

namespace reelsift::volumes {

// nullptr when `boot` is not an exFAT boot sector; Damage when it is one that does not fit.
std::unique_ptr<FileSystem> open_exfat(ByteSource& source, std::uint64_t offset,
                                       std::uint64_t length, const std::vector<std::uint8_t>& boot);

} // namespace reelsift::volumes
