/*
 * Picks the file system kind found at an offset, turns a map of used clusters into free byte
 * ranges and prints stored times. open_file_system reads one boot sector and offers it to the
 * kind-specific openers in turn. A ClusterMap then goes through free_runs, which yields cluster
 * indices, and free_disk_runs, which uses the Geometry to turn those into disk offsets.
 */
#include "carver/volumes/file_system.h"

#include <bit>
#include <cstdio>

#include "carver/volumes/exfat.h"
#include "carver/volumes/fat.h"
#include "carver/volumes/ntfs.h"

namespace reelsift::volumes {

std::string kind_name(FsKind kind) {
    switch (kind) {
    case FsKind::fat12:
        return "FAT12";
    case FsKind::fat16:
        return "FAT16";
    case FsKind::fat32:
        return "FAT32";
    case FsKind::exfat:
        return "exFAT";
    case FsKind::ntfs:
        return "NTFS";
    }
    return "?";
}

std::string timestamp_text(const Timestamp& t) {
    // Division truncates toward zero, so a time before 1970 has to borrow a day: -1 second gives
    // day 0 and rest -1, which becomes day -1 and rest 86399, printed as 1969-12-31 23:59:59.
    std::int64_t days = t.seconds / 86400, rest = t.seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // The civil date of a day count from 1970-01-01.
    days += 719468;
    // An era is 400 years, or 146097 days. Years are counted from 1 March so that the leap day
    // comes last; January and February therefore get one year added back below.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld%s",
                  static_cast<long long>(year), month, day, static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                  t.utc ? " UTC" : "");
    return text;
}

std::uint64_t ClusterMap::used_count() const {
    std::uint64_t n = 0;
    for (std::uint64_t w : words_)
        n += static_cast<std::uint64_t>(std::popcount(w));
    return n;
}

std::vector<ClusterMap::IndexRun> ClusterMap::free_runs() const {
    std::vector<IndexRun> runs;
    std::uint64_t i = 0;
    while (i < clusters_) {
        // Skip used clusters a word at a time where the whole word is used.
        const std::uint64_t w = words_[i / 64] >> (i % 64);
        if (i % 64 == 0 && words_[i / 64] == ~std::uint64_t(0)) {
            i += 64;
            continue;
        }
        if (w & 1u) {
            ++i;
            continue;
        }
        const std::uint64_t first = i;
        while (i < clusters_) {
            // The jump needs a whole word inside the grid, or the run would pass its end. With 70
            // free clusters, the first 64 are jumped and the last 6 tested singly, giving {0, 70}.
            if (i % 64 == 0 && words_[i / 64] == 0 && i + 64 <= clusters_) {
                i += 64;
                continue;
            }
            if (used(i))
                break;
            ++i;
        }
        runs.push_back({first, i - first});
    }
    return runs;
}

std::vector<DiskRun> free_disk_runs(const Geometry& geometry, const ClusterMap& map) {
    // Runs hold indices, not cluster numbers, so first_cluster is not subtracted here.
    std::vector<DiskRun> out;
    for (const auto& run : map.free_runs())
        out.push_back({geometry.data_start + run.first * geometry.cluster_size,
                       run.count * geometry.cluster_size});
    return out;
}

std::unique_ptr<FileSystem> open_file_system(ByteSource& source, std::uint64_t offset,
                                             std::uint64_t length) {
    const auto boot = read_bytes(source, offset, 512);
    // The openers index the sector up to byte 511 without checking its size.
    if (boot.size() < 512)
        return nullptr;
    // Damage thrown by an opener ends the search; only nullptr lets the next kind try.
    if (auto fs = open_ntfs(source, offset, length, boot))
        return fs;
    if (auto fs = open_exfat(source, offset, length, boot))
        return fs;
    return open_fat(source, offset, length, boot);
}

} // namespace reelsift::volumes
