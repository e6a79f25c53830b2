// Helpers shared by the engine's tests: temporary folders, byte images, running a scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "carver/messages/messages.h"
#include "carver/scan/engine.h"

namespace reelsift::test {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

Bytes filled(std::size_t size, std::uint8_t value);
void put(Bytes& image, std::size_t at, const Bytes& bytes);
void put(Bytes& image, std::size_t at, const std::string& text);
Bytes be32(std::uint32_t v);
Bytes le32(std::uint32_t v);
Bytes be64(std::uint64_t v);
Bytes le64(std::uint64_t v);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes ascii(const std::string& text);

// `n` bytes in which no short run repeats nearby, so a copy from a wrong offset shows.
Bytes pattern_bytes(std::size_t n);

// The record of an item found at `offset` of `source`, as a scan posts it.
CarvedItemRecord record_at(const std::string& source, std::int64_t id, std::uint64_t offset,
                           std::uint64_t size, const std::string& ext = ".mp4");

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);

// Everything one scan posted, up to and including its FINISHED or ERROR.
struct ScanLog {
    std::vector<WorkerMessage> messages;
    std::vector<CarvedItemRecord> items() const;
    const WorkerMessage& last() const { return messages.back(); }
    std::vector<MessageKind> kinds() const;
};

// The waits below only catch a hang: a dense image scanned in the TSan build on a busy
// two-core machine takes more than a minute, so they allow five.
inline constexpr std::chrono::seconds kHangTimeout{300};

// Waits for the scan's terminal message on `queue` (fails the test after `timeout`).
ScanLog collect_scan(MessageQueue& queue, std::chrono::seconds timeout = kHangTimeout);
// Starts a scan on a fresh engine and collects it.
ScanLog scan(const std::string& source, const std::vector<std::string>& extensions,
             ScanOptions options = {});

// Waits until every worker holding `queue` has ended (scan and preview workers hold a copy of
// the shared pointer), so that only `owners` references remain. Fails the test after
// `timeout`. A worker that posts a message does so before it ends: after this wait, the queue
// holds everything any worker will ever post.
void wait_for_workers(const std::shared_ptr<MessageQueue>& queue, long owners,
                      std::chrono::seconds timeout = kHangTimeout);

// The window's order of keys.
std::vector<std::string> sorted_keys();

#ifndef _WIN32
// Keeps files written by this process below `limit` bytes while it lives: a write past it
// fails with EFBIG instead of raising SIGXFSZ. Makes a write failure real, with no
// permissions involved.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previous_soft_ = 0;
    void (*previous_handler_)(int) = nullptr;
};
#endif

} // namespace reelsift::test
