// libFuzzer harness over the file-system readers: partition tables, boot sectors, FATs,
// allocation bitmaps, folders and MFT records. The input is a list of patches of a disk
// that is zero elsewhere (4-byte sector number, 2-byte length, the bytes), so the structures
// can lie as far apart as on a real card while the input stays small; the seeds are the
// metadata sectors of cards made by the real drivers. Any crash, sanitizer report, read past
// the disk's end, or a run reported outside it stops the fuzzer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "carver/volumes/disk_map.h"
#include "carver/volumes/ntfs.h"

namespace {

using namespace reelsift::volumes;

class PatchedDisk final : public ByteSource {
public:
    PatchedDisk(const std::uint8_t* data, std::size_t size) {
        std::size_t at = 0;
        std::uint64_t end = 1 << 20;
        while (at + 6 <= size) {
            std::uint64_t sector = 0;
            for (int i = 0; i < 4; ++i)
                sector |= std::uint64_t(data[at + i]) << (8 * i);
            sector &= (1u << 19) - 1; // within 256 MiB
            const std::size_t n =
                std::min<std::size_t>(data[at + 4] | (data[at + 5] << 8), size - at - 6);
            patches_[sector * 512] = std::vector<std::uint8_t>(data + at + 6, data + at + 6 + n);
            end = std::max<std::uint64_t>(end, sector * 512 + n);
            at += 6 + n;
        }
        size_ = end;
    }
    std::uint64_t size() const override { return size_; }
    std::size_t read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) override {
        if (offset > size_ || length > size_ - offset)
            std::abort(); // the readers never ask past the end
        std::memset(buffer, 0, length);
        // Where patches overlap, the one that starts later wins.
        for (const auto& [start, bytes] : patches_) {
            const std::uint64_t a = std::max(start, offset);
            const std::uint64_t b = std::min<std::uint64_t>(start + bytes.size(), offset + length);
            if (a < b)
                std::memcpy(buffer + (a - offset), bytes.data() + (a - start), b - a);
        }
        return length;
    }

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> patches_;
    std::uint64_t size_ = 0;
};

void check_inside(const std::vector<DiskRun>& runs, std::uint64_t size) {
    for (const auto& r : runs)
        if (r.offset != kSparseRun && (r.offset > size || r.length > size - r.offset))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PatchedDisk disk(data, size);
    ReadOptions options;
    options.limits.max_entries = 100000;
    options.limits.max_found = 10000;
    const DiskMap map = read_disk(disk, options);
    check_inside(free_space_runs(map), disk.size());
    for (const auto& v : map.volumes) {
        for (const auto& e : v.deleted.entries) {
            check_inside(e.runs, disk.size());
            if (e.name.find('/') != std::string::npos || e.name.find('\\') != std::string::npos)
                std::abort();
        }
    }
    (void)status_lines(map);

    // The run-list decoder and the update sequence on the raw input as well.
    try {
        (void)decode_runs(data, size);
    } catch (const Damage&) {
    }
    std::vector<std::uint8_t> record(data, data + std::min<std::size_t>(size, 4096));
    record.resize(record.size() / 512 * 512);
    (void)apply_fixups(record.data(), record.size());
    return 0;
}
