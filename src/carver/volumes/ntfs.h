// NTFS.
#pragma once

#include <memory>
#include <vector>

#include "carver/volumes/file_system.h"

namespace reelsift::volumes {

// nullptr when `boot` is not an NTFS boot sector; Damage when it is one that does not fit.
std::unique_ptr<FileSystem> open_ntfs(ByteSource& source, std::uint64_t offset,
                                      std::uint64_t length, const std::vector<std::uint8_t>& boot);

// An MFT record's update sequence applied in place (every 512-byte stride ends with the
// sequence number, replaced by the saved bytes). False when the record's fixups do not match.
bool apply_fixups(std::uint8_t* record, std::size_t size);

// A non-resident attribute's run list: (cluster, count) pairs in order; a sparse run has
// cluster kSparseRun. Damage when it is malformed or longer than `max_runs`.
struct ClusterRun {
    std::uint64_t cluster = 0;
    std::uint64_t count = 0;
    bool operator==(const ClusterRun&) const = default;
};
std::vector<ClusterRun> decode_runs(const std::uint8_t* data, std::size_t size,
                                    std::size_t max_runs = 1 << 16);

} // namespace reelsift::volumes
