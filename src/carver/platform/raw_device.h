// Raw volumes: handles read in whole sectors, with no buffering of the program's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace reelsift::platform {

// A handle read in whole sectors with no buffering of the program's own: a raw volume.
// Every call is one request to the system. Failures are reported, never thrown.
class RawDevice {
public:
    virtual ~RawDevice() = default;
    virtual bool seek(std::uint64_t offset) = 0;                   // false on failure
    virtual std::int64_t read(void* buffer, std::size_t size) = 0; // bytes read, -1 on failure
    // The volume's length in bytes as the volume itself tells it, when it can.
    virtual std::optional<std::uint64_t> length() { return std::nullopt; }
    // The volume's logical sector size in bytes; 0 when it cannot be learned.
    virtual std::size_t logical_sector_size() { return 0; }
};

// Opens `path` for reading, unbuffered, sharing read and write access with everyone else.
// Throws std::system_error with the system's code when it cannot be opened.
std::unique_ptr<RawDevice> open_raw_device(const std::string& path);

// For tests, where no real volume can be had: every open_raw_device from now on calls
// `opener` instead of the system (a volume in memory with unreadable sectors, one whose open
// holds its caller). An empty function gives the system's back.
using RawDeviceOpener = std::function<std::unique_ptr<RawDevice>(const std::string& path)>;
void set_raw_device_opener(RawDeviceOpener opener);

} // namespace reelsift::platform
