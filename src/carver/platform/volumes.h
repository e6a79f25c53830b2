// Volumes and drives as the system reports them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace reelsift::platform {

// Total bytes of the volume whose root is `root` ("C:\"). 0 when the system's call fails.
// Elsewhere `root` is a source path: the size of a block device (Linux), nothing otherwise.
std::optional<std::uint64_t> volume_total_bytes(const std::string& root);

// Bit n set when the drive letter 'A' + n is present.
std::uint32_t logical_drive_mask();
// The system's drive type code for a root such as "C:\" (2 removable, 3 fixed, ...).
unsigned drive_type(const std::string& root);

} // namespace reelsift::platform
