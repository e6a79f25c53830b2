// The scan engine: one background worker at a time reads a source in overlapping chunks,
// finds video headers, estimates their sizes and posts everything to the message queue.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "carver/io/sector_reader.h"
#include "carver/messages/messages.h"
#include "carver/model/scan_options.h"

namespace reelsift {

inline constexpr std::uint64_t kUnknownTotalBytes = 107374182400ULL; // 100 GiB

// The STATUS that names a run of unreadable sectors:
// "Sectores ilegibles en 0x0000600000: 4,096 B (se leen como ceros)".
std::string unreadable_run_text(std::uint64_t offset, std::uint64_t length);
// The ERROR text for a failure of the scan of `source_path`.
std::string scan_error_text(const std::exception& failure, const std::string& source_path);
// True when a system failure means the system refused access (no rights).
bool is_access_denied(const std::exception& failure);
// The exact size of the source's media when it can be learned: an image's size, or a volume's
// total as the system reports it.
std::optional<std::uint64_t> source_media_size(const std::string& source_path);
// The size the scan reports progress against: file size, volume total, or 100 GiB.
std::uint64_t source_total_bytes(const std::string& source_path);

// The STATUS text that begins a scan; a region scan names its region.
std::string scan_status_text(const std::string& source_path, std::uint64_t total_bytes,
                             const ScanRegion& region);

// The scan's first STATUS: scan_status_text and the numbers it tells.
WorkerMessage scan_start_message(const std::string& source_path, std::uint64_t total_bytes,
                                 const ScanRegion& region);

// Runs one scan at a time on a background worker. The pause, resume and stop requests and the
// flags act on the scan started last, whether it runs or is over (before the first, on an idle
// one); a pause asked while idle is cleared by the next start.
class VideoCarverEngine {
public:
    explicit VideoCarverEngine(std::shared_ptr<MessageQueue> msg_queue);
    // Asks a running worker to stop; it goes on alone until its chunk is done, and touches
    // nothing of this object.
    ~VideoCarverEngine();

    VideoCarverEngine(const VideoCarverEngine&) = delete;
    VideoCarverEngine& operator=(const VideoCarverEngine&) = delete;

    // True from the start of a scan until its FINISHED or ERROR is posted, or until it is
    // stopped.
    bool is_scanning() const;
    bool is_paused() const;
    void pause_scan();
    void resume_scan();
    void stop_scan();
    // Ignored while a scan runs.
    void start_scan(const std::string& source_path,
                    const std::vector<std::string>& selected_extensions, ScanOptions options = {});

    // The scan reads chunks of kChunkSize bytes; consecutive full chunks overlap by
    // kOverlapSize, more than the longest pattern, so a header that crosses a chunk's end is
    // met whole in the next chunk. Full chunks start at multiples of their difference, a
    // whole number of sectors, so raw reads stay aligned.
    static constexpr std::size_t kChunkSize = 2097152; // 2 MiB
    static constexpr std::size_t kOverlapSize = 65536; // 64 KiB
    static_assert(kOverlapSize < kChunkSize && (kChunkSize - kOverlapSize) % 512 == 0);

    std::shared_ptr<MessageQueue> msg_queue;

private:
    // One started scan: its flags, its end, and the scan started before it. Its worker owns
    // it through a shared_ptr, so it may outlive the engine.
    struct Scan;

    std::shared_ptr<Scan> current_scan() const;
    static void _carve_worker(std::shared_ptr<Scan> scan, std::shared_ptr<MessageQueue> queue,
                              std::string source_path, std::vector<std::string> selected_extensions,
                              ScanOptions options);

    mutable std::mutex mutex_;
    std::shared_ptr<Scan> current_; // the scan started last; never null
};

} // namespace reelsift
