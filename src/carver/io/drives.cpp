/*
 * Turns a drive bit mask into pairs of drive name and display label, asking the given callback for
 * each drive's type.
 */
#include "carver/io/drives.h"

#include "carver/platform/process.h"
#include "carver/platform/volumes.h"

namespace reelsift {

std::string drive_type_label(unsigned type) {
    switch (type) {
    case 3:
        return "Disco Fijo";
    case 2:
        return "Extraíble";
    default:
        return "Unidad Lógica";
    }
}

DriveList drives_from_mask(std::uint32_t mask,
                           const std::function<unsigned(const std::string&)>& type_of) {
    DriveList out;
    for (int bit = 0; bit < 26; ++bit) {
        // Mask 12 has bits 2 and 3 set, giving C: and D: in that order.
        if (!(mask & (1u << bit)))
            continue;
        const std::string drive = std::string(1, static_cast<char>('A' + bit)) + ":";
        out.emplace_back(drive, drive + " [" + drive_type_label(type_of(drive + "\\")) + "]");
    }
    return out;
}

DriveList list_system_drives() {
    // Outside a template the branch not taken is still compiled, so the platform functions need
    // declarations on every system.
    if constexpr (platform::kIsWindows)
        return drives_from_mask(platform::logical_drive_mask(), platform::drive_type);
    return {{"/", "Raíz de Sistema (/)"}};
}

} // namespace reelsift
