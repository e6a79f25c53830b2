// The logical drives the window offers as sources.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace reelsift {

using DriveList = std::vector<std::pair<std::string, std::string>>; // ("C:", "C: [Disco Fijo]")

// The label of a drive type code: 3 fixed, 2 removable, anything else a logical unit.
std::string drive_type_label(unsigned type);
// Builds the list from a drive bit mask (bit 0 = "A") and a type query for roots like "C:\".
DriveList drives_from_mask(std::uint32_t mask,
                           const std::function<unsigned(const std::string&)>& type_of);
// Windows: every present drive, A to Z. Elsewhere: the single root entry.
DriveList list_system_drives();

} // namespace reelsift
