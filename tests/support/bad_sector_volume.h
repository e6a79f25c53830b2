// A raw volume in memory as a failing disk presents it: requests must start on a sector
// boundary and cover whole sectors (others fail, and are counted); a request that covers an
// unreadable sector fails as a whole; a request that runs past the end returns what is left.
// It tells its length and its logical sector size, or (like some devices) neither.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "carver/platform/raw_device.h"

namespace reelsift::test {

class BadSectorVolume final : public platform::RawDevice {
public:
    struct Shape {
        std::size_t sector = 512;
        bool tells_length = true;
        bool tells_sector = true;
    };
    // `bad` holds sector numbers (offset / sector).
    BadSectorVolume(std::vector<std::uint8_t> data, std::set<std::uint64_t> bad, Shape shape,
                    std::shared_ptr<std::atomic<int>> misaligned = nullptr)
        : data_(std::move(data)), bad_(std::move(bad)), shape_(shape),
          misaligned_(misaligned ? std::move(misaligned) : std::make_shared<std::atomic<int>>(0)) {}

    bool seek(std::uint64_t offset) override {
        if (offset % shape_.sector != 0) {
            ++*misaligned_;
            return false;
        }
        pos_ = offset;
        return true;
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        if (size % shape_.sector != 0) {
            ++*misaligned_;
            return -1;
        }
        if (pos_ >= data_.size())
            return 0;
        const std::uint64_t end = std::min<std::uint64_t>(pos_ + size, data_.size());
        const auto bad = bad_.lower_bound(pos_ / shape_.sector);
        if (bad != bad_.end() && *bad * shape_.sector < end)
            return -1;
        const std::size_t n = static_cast<std::size_t>(end - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ = end;
        return static_cast<std::int64_t>(n);
    }
    std::optional<std::uint64_t> length() override {
        if (!shape_.tells_length)
            return std::nullopt;
        return data_.size();
    }
    std::size_t logical_sector_size() override { return shape_.tells_sector ? shape_.sector : 0; }

private:
    std::vector<std::uint8_t> data_;
    std::set<std::uint64_t> bad_;
    Shape shape_;
    std::shared_ptr<std::atomic<int>> misaligned_;
    std::uint64_t pos_ = 0;
};

// The bytes a reader must return for `data` whose sectors `bad` are unreadable: zeros there.
inline std::vector<std::uint8_t> readable_model(std::vector<std::uint8_t> data,
                                                const std::set<std::uint64_t>& bad,
                                                std::size_t sector) {
    for (const std::uint64_t s : bad)
        if (s * sector < data.size())
            std::fill_n(data.begin() + std::ptrdiff_t(s * sector),
                        std::min<std::uint64_t>(sector, data.size() - s * sector), 0);
    return data;
}

// Every raw volume opened while it lives is `data` with the sectors `bad` unreadable.
class FailingDisk {
public:
    FailingDisk(std::vector<std::uint8_t> data, std::set<std::uint64_t> bad, std::size_t sector) {
        platform::set_raw_device_opener(
            [data = std::move(data), bad = std::move(bad), sector](const std::string&) {
                return std::unique_ptr<platform::RawDevice>(
                    std::make_unique<BadSectorVolume>(data, bad, BadSectorVolume::Shape{sector}));
            });
    }
    ~FailingDisk() { platform::set_raw_device_opener({}); }
    FailingDisk(const FailingDisk&) = delete;
    FailingDisk& operator=(const FailingDisk&) = delete;
};

} // namespace reelsift::test
