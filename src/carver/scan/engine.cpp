#include "carver/scan/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "carver/io/evidence/image_formats.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/volumes.h"
#include "carver/scan/chunk_pipeline.h"
#include "carver/scan/exact_sizes.h"
#include "carver/scan/free_space.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"

namespace reelsift {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const std::system_error* as_system_error(const std::exception& failure) {
    return dynamic_cast<const std::system_error*>(&failure);
}

// The largest distance of a header pattern from its file start.
std::uint64_t max_header_offset() {
    static const std::uint64_t largest = [] {
        std::uint64_t m = 0;
        for (const auto& slot : video_signatures())
            m = std::max<std::uint64_t>(m, slot.entry.header_offset);
        return m;
    }();
    return largest;
}

// Drops the file starts that no later chunk can meet again: a chunk read from `next_offset`
// on finds patterns at or after it, so their file starts lie at most the largest header
// offset before it. What is left are the starts found in the overlap, so the set stays as
// small as one chunk's items however long the scan.
void forget_unreachable(FoundOffsets& found, std::uint64_t next_offset) {
    const std::uint64_t reach = max_header_offset();
    const std::uint64_t keep_from = next_offset > reach ? next_offset - reach : 0;
    erase_if(found, [&](std::uint64_t start) { return start < keep_from; });
}

// Posts the scan's ERROR. Nothing may escape a detached worker: if even that fails (no memory
// left), the scan ends without its message rather than ending the process.
template <class Text> void post_error(MessageQueue& queue, Text&& text) noexcept {
    try {
        queue.put(WorkerMessage::error(text()));
    } catch (...) {
    }
}

} // namespace

bool is_access_denied(const std::exception& failure) {
    const auto* sys = as_system_error(failure);
    if (!sys)
        return false;
    const std::error_code& code = sys->code();
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return true;
    // Error numbers 13 (EACCES) and 5 (ERROR_ACCESS_DENIED) belong to different numberings:
    // among Windows' own codes 13 is ERROR_INVALID_DATA, and among POSIX error numbers 5 is
    // EIO, a failing disk. Neither of those means a lack of rights.
    const bool windows_code = platform::kIsWindows && code.category() == std::system_category();
    if (windows_code ? code.value() == 5 : code.value() == 13)
        return true;
    const std::string text = sys->what();
    return text.find("Access is denied") != std::string::npos ||
           text.find("Permission denied") != std::string::npos;
}

std::string unreadable_run_text(std::uint64_t offset, std::uint64_t length) {
    return "Sectores ilegibles en " + format_offset_hex(offset) + ": " + format_thousands(length) +
           " B (se leen como ceros)";
}

std::string scan_error_text(const std::exception& failure, const std::string& source_path) {
    if (is_access_denied(failure))
        return "Acceso Denegado por Windows: No se tienen suficientes permisos para acceder a la "
               "unidad " +
               source_path + ". Ejecuta la aplicación como Administrador.";
    if (const auto* sys = as_system_error(failure))
        return "Error de lectura en disco/unidad (" + source_path + "): [Errno " +
               std::to_string(sys->code().value()) + "] " + sys->what();
    return std::string("Error durante el escaneo: ") + failure.what();
}

std::optional<std::uint64_t> source_media_size(const std::string& source_path) {
    if (auto size = platform::regular_file_size(source_path)) {
        // An evidence image's size is its medium's; a missing or damaged segment fails here.
        if (auto image = open_segmented_image(source_path))
            return image->media_size();
        return size;
    }
    try {
        const std::string root =
            is_drive_path(source_path) ? clean_source_path(source_path) + "\\" : source_path;
        if (auto volume = platform::volume_total_bytes(root); volume && *volume > 0)
            return volume;
    } catch (...) {
    }
    return std::nullopt;
}

std::uint64_t source_total_bytes(const std::string& source_path) {
    const auto size = source_media_size(source_path);
    return size && *size > 0 ? *size : kUnknownTotalBytes;
}

std::string scan_status_text(const std::string& source_path, std::uint64_t total_bytes,
                             const ScanRegion& region) {
    std::string text = "Iniciando escaneo en: " + source_path + " (" +
                       format_fixed(static_cast<double>(total_bytes) / 1073741824.0, 2) +
                       " GB total)";
    if (!region.whole()) {
        text += ", región desde el byte " + std::to_string(region.offset);
        if (region.length)
            text += " hasta el " + std::to_string(region.end());
    }
    return text + "...";
}

WorkerMessage scan_start_message(const std::string& source_path, std::uint64_t total_bytes,
                                 const ScanRegion& region) {
    ScanStartRecord start;
    start.text = scan_status_text(source_path, total_bytes, region);
    start.source_size = source_media_size(source_path);
    if (!region.whole()) {
        start.region_start = region.offset;
        start.region_end = region.length ? std::optional(region.end()) : start.source_size;
    }
    return WorkerMessage::scan_start(std::move(start));
}

// One worker at a time. A scan stopped and started again before its worker has finished the
// chunk in hand does not run beside it: each scan holds the scan started before it, and its
// worker first waits until that one has ended, that is, has posted its FINISHED or ERROR (or
// never had a worker, and then until the one before it has ended, and so on). A scan can only
// be started once the one before is stopped or over, so the older worker stops at its next
// check. So the stop is honoured, no request is lost, and each scan ends with exactly one
// FINISHED or ERROR, in the order the scans were started.
struct VideoCarverEngine::Scan {
    Scan(std::shared_ptr<Scan> before, bool started)
        : running(started), previous(std::move(before)), ended(!started) {}

    // Read by the worker between its chunks without the lock; changed under it, so that the
    // worker's waits see each change.
    std::atomic<bool> running;
    std::atomic<bool> paused{false};
    // The scan started before this one, until the worker has waited for its end; kept by a
    // scan without a worker, whose end stands for that of the scans before it.
    std::shared_ptr<Scan> previous;

    void set_paused(bool on) {
        std::lock_guard lock(mutex);
        paused.store(on);
        changed.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex);
        running.store(false);
        paused.store(false);
        changed.notify_all();
    }
    // Holds the worker while the scan is paused and not stopped.
    void wait_while_paused() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !paused.load() || !running.load(); });
    }
    // The scan posts nothing more: its flags are cleared and the next scan may run.
    void end(bool had_worker) {
        std::lock_guard lock(mutex);
        running.store(false);
        paused.store(false);
        worker = had_worker;
        ended = true;
        changed.notify_all();
    }
    // Waits until `scan` and every scan started before it have ended. Only the scan's own
    // flags and its own end are looked at, so a newer scan waiting here holds nothing an older
    // one needs to end.
    static void wait_for_end(std::shared_ptr<Scan> scan) {
        while (scan) {
            std::unique_lock lock(scan->mutex);
            scan->changed.wait(lock, [&] { return scan->ended; });
            std::shared_ptr<Scan> before = scan->worker ? nullptr : scan->previous;
            lock.unlock();
            scan = std::move(before);
        }
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool ended;         // under the mutex
    bool worker = true; // under the mutex: false for a scan whose thread could not be made
};

VideoCarverEngine::VideoCarverEngine(std::shared_ptr<MessageQueue> queue)
    : msg_queue(std::move(queue)), current_(std::make_shared<Scan>(nullptr, false)) {}

VideoCarverEngine::~VideoCarverEngine() {
    stop_scan();
}

std::shared_ptr<VideoCarverEngine::Scan> VideoCarverEngine::current_scan() const {
    std::lock_guard lock(mutex_);
    return current_;
}

bool VideoCarverEngine::is_scanning() const {
    return current_scan()->running.load();
}

bool VideoCarverEngine::is_paused() const {
    return current_scan()->paused.load();
}

void VideoCarverEngine::pause_scan() {
    current_scan()->set_paused(true);
}

void VideoCarverEngine::resume_scan() {
    current_scan()->set_paused(false);
}

void VideoCarverEngine::stop_scan() {
    current_scan()->stop();
}

void VideoCarverEngine::start_scan(const std::string& source_path,
                                   const std::vector<std::string>& selected_extensions,
                                   ScanOptions options) {
    std::shared_ptr<Scan> scan;
    {
        std::lock_guard lock(mutex_);
        if (current_->running.load())
            return;
        scan = std::make_shared<Scan>(current_, true);
        current_ = scan;
    }
    try {
        std::thread worker(&VideoCarverEngine::_carve_worker, scan, msg_queue, source_path,
                           selected_extensions, options);
        worker.detach();
    } catch (...) {
        // No thread could be made: leave the engine idle rather than "running" forever. The
        // scan's end stands for the end of the one before it, which the next scan waits for.
        scan->end(false);
        throw;
    }
}

void VideoCarverEngine::_carve_worker(std::shared_ptr<Scan> scan,
                                      std::shared_ptr<MessageQueue> queue, std::string source_path,
                                      std::vector<std::string> selected_extensions,
                                      ScanOptions options) {
    Scan::wait_for_end(std::move(scan->previous)); // and lets go of it: no chain of old scans
    // The scan ends on every way out, after its FINISHED or ERROR (a scope guard).
    struct End {
        Scan& scan;
        ~End() { scan.end(true); }
    } end{*scan};

    auto active = [&] { return scan->running.load(); };

    const auto start_time = Clock::now();
    std::int64_t item_count = 0;
    FoundOffsets found_offsets;
    try {
        std::uint64_t total_bytes = source_total_bytes(source_path);
        queue->put(scan_start_message(source_path, total_bytes, options.region));

        ScanRegion region = options.region;
        std::uint64_t current_offset = region.offset;
        std::uint64_t region_end = region.end();
        std::uint64_t unreadable_bytes = 0;
        bool nothing_readable = false;
        {
            SectorAlignedReader reader(source_path);
            // Free space only: the file systems are read first and said; then the scan reads
            // the stream of free space, and its offsets are the stream's until each item is
            // placed on the disk.
            std::unique_ptr<FreeSpace> free_space;
            if (options.space == SpaceMode::free) {
                free_space = std::make_unique<FreeSpace>(
                    reader, source_media_size(source_path).value_or(total_bytes), options.region);
                for (const std::string& line : free_space->status())
                    queue->put(WorkerMessage::status(line));
                reader.read_through(free_space->stream());
                total_bytes = free_space->stream()->size();
                region = ScanRegion{0, total_bytes};
                current_offset = 0;
                region_end = total_bytes;
            }
            // Unreadable sectors met by this reader and by those reading ahead, gathered.
            // Each run is told once, in offset order, when it can grow no more: a run that
            // ends before the end of the chunk just read is complete.
            ByteRunSet unreadable;
            bool read_failed = false;
            std::uint64_t told_until = 0;
            const auto tell_unreadable = [&](std::uint64_t read_until, bool all) {
                for (const ByteRun& run : unreadable.runs()) {
                    if (run.offset + run.length <= told_until)
                        continue;
                    if (!all && run.offset + run.length >= read_until)
                        break;
                    queue->put(WorkerMessage::status(unreadable_run_text(run.offset, run.length)));
                    told_until = run.offset + run.length;
                }
            };
            const auto gather = [&](const std::vector<ByteRun>& runs) {
                for (const ByteRun& run : runs)
                    unreadable.add(run.offset, run.offset + run.length);
            };
            std::optional<ExactSizes> exact;
            if (options.sizes == SizeMode::exact)
                exact.emplace(
                    reader,
                    free_space ? std::optional<std::uint64_t>(total_bytes)
                               : source_media_size(source_path),
                    [&] {
                        scan->wait_while_paused();
                        return !active();
                    },
                    options.reassemble);
            // With exact sizes, a video that starts in a file system is followed on its
            // cluster grid and among its clusters; a scan of the whole source reads for that
            // only the boot sectors and allocation of the file systems on it.
            if (exact && options.reassemble) {
                if (free_space)
                    exact->set_cluster_areas(free_space->cluster_areas());
                else if (const auto size = source_media_size(source_path))
                    exact->set_cluster_areas(disk_cluster_areas(reader, *size));
            }
            auto last_progress = Clock::now();
            std::uint64_t bytes_since_progress = 0;
            const std::size_t step = kChunkSize - kOverlapSize;

            // The texts every item repeats, kept once (CompactItem).
            const std::string* const source_text = &intern_text(source_path);
            const std::string* const detected = &intern_text("Detectado");
            // A file or a volume is read and searched ahead on a few threads (other sources, such
            // as pipes, are read one chunk after the other); with header sizes the items come
            // made, with exact sizes the hits are walked here in order. What follows a short
            // chunk is read here.
            std::optional<ChunkPipeline> pipeline;
            std::size_t chunk_index = 0;
            // No more threads than the chunks to read: a small file is read here at once. Up to
            // four chunks per thread are read ahead of the one taken: a chunk dense with items
            // takes far longer than its neighbours, and with less room the threads past it
            // would stand idle until it is taken (clips: a fifth less time than with one each).
            constexpr std::size_t kChunksAheadPerThread = 4;
            const std::uint64_t scan_end = std::min(region_end, total_bytes);
            const std::uint64_t chunks =
                scan_end > region.offset ? (scan_end - region.offset + step - 1) / step : 0;
            const std::size_t threads = static_cast<std::size_t>(
                std::min<std::uint64_t>(ChunkPipeline::default_threads(), chunks));
            if (threads > 1 && (reader.is_raw || platform::regular_file_size(source_path))) {
                try {
                    pipeline.emplace(source_path, selected_extensions,
                                     ChunkPipeline::ItemTexts{
                                         source_text, detected, max_header_offset(), options.sizes,
                                         free_space ? free_space->stream() : nullptr},
                                     kChunkSize, step, region.offset, region_end, threads,
                                     kChunksAheadPerThread * threads);
                } catch (const std::system_error&) {
                    // no thread could be made: read here
                }
            }
            std::vector<std::uint8_t> chunk;
            std::vector<WorkerMessage> batch; // the chunk's items, posted together
            const InternedKeys keys(selected_extensions);
            auto add_item = [&](const std::string* ext, std::uint64_t start, std::uint64_t size,
                                const std::string* status) {
                // CarvedVideoItem(id, ext, start, size, source, status)
                batch.push_back(WorkerMessage::carved_item(
                    CompactItem{++item_count, start, size, ext, status, source_text}));
            };
            const ExactSizes::ItemSink exact_item = [&](const ChunkHit& hit,
                                                        const ExactItem& item) {
                add_item(keys.of(hit.ext), item.start, item.size, &intern_text(item.status));
                if (item.runs.size() > 1) {
                    // A video in pieces carries its runs (of the stream read, in a scan of free
                    // space: placing the item maps them to the disk).
                    auto place = std::make_shared<ItemPlace>();
                    place->runs = item.runs;
                    std::get<CompactItem>(batch.back().payload).place = std::move(place);
                }
                if (item.gave_up)
                    batch.push_back(WorkerMessage::status(gave_up_text(item.start)));
            };

            while (active()) {
                scan->wait_while_paused();
                if (!active() || current_offset >= region_end)
                    break;
                const std::uint64_t chunk_offset = current_offset;
                std::size_t length = 0;
                batch.clear();
                if (pipeline) {
                    ChunkResult result = pipeline->take(chunk_index++);
                    if (result.failure)
                        std::rethrow_exception(result.failure);
                    gather(result.unreadable);
                    read_failed = read_failed || result.read_failed;
                    length = result.length;
                    if (length == 0)
                        break;
                    if (exact) {
                        // Hits found ahead against an empty set: those whose start was reported
                        // before are dropped here, the others walked in order.
                        std::erase_if(result.hits, [&](const ChunkHit& hit) {
                            return !found_offsets.insert(hit.file_start).second;
                        });
                        exact->add_hits(result.hits, exact_item);
                    } else {
                        item_count = result.count_after;
                        batch = std::move(result.items);
                    }
                    if (length < kChunkSize) {
                        pipeline.reset(); // what follows a short chunk is read here
                        found_offsets.insert(result.late_starts.begin(), result.late_starts.end());
                    }
                } else {
                    chunk.resize(kChunkSize);
                    reader.seek_to(current_offset);
                    length = reader.read_into(chunk.data(), kChunkSize);
                    if (length == 0)
                        break;
                    const std::span<const std::uint8_t> bytes(chunk.data(), length);
                    if (options.sizes == SizeMode::header) {
                        const EstimateSource source(reader, bytes, chunk_offset);
                        search_chunk(bytes, chunk_offset, selected_extensions, found_offsets,
                                     [&](const ChunkHit& hit) {
                                         add_item(
                                             keys.of(hit.ext), hit.file_start,
                                             estimate_generic_size(source, hit.file_start, hit.ext),
                                             detected);
                                     });
                    } else
                        exact->add_chunk(bytes, chunk_offset, selected_extensions, found_offsets,
                                         exact_item);
                }
                gather(reader.take_new_unreadable());
                tell_unreadable(chunk_offset + length, false);
                bytes_since_progress += length;
                // When the reader of the queue lags, wait for it rather than let the queue
                // grow; a stop request ends the wait, and the items are posted all the same.
                if (free_space)
                    for (WorkerMessage& message : batch)
                        if (auto* item = std::get_if<CompactItem>(&message.payload))
                            free_space->place(*item);
                queue->put_batch(std::move(batch), queue->bound(), active);
                if (exact && exact->interrupted())
                    break; // stopped inside the chunk: it does not count as scanned

                const std::uint64_t advance = (length == kChunkSize) ? step : length;
                if (advance > UINT64_MAX - current_offset)
                    break; // no offset lies beyond
                current_offset += advance;
                forget_unreachable(found_offsets, current_offset);
                if (exact)
                    exact->forget_before(current_offset > max_header_offset()
                                             ? current_offset - max_header_offset()
                                             : 0);

                const double interval = seconds_since(last_progress);
                if (interval >= 0.2) {
                    ProgressRecord progress;
                    progress.current_offset = current_offset;
                    progress.total_bytes = total_bytes;
                    progress.percentage =
                        std::min(100.0, static_cast<double>(current_offset) /
                                            static_cast<double>(total_bytes) * 100.0);
                    progress.speed_mbps =
                        static_cast<double>(bytes_since_progress) / 1048576.0 / interval;
                    progress.count = item_count;
                    queue->put(WorkerMessage::progress(progress));
                    last_progress = Clock::now();
                    bytes_since_progress = 0;
                }
            }
            if (exact) {
                // The items that waited for more breaks to tell the cluster grid.
                batch.clear();
                exact->finish(exact_item);
                if (free_space)
                    for (WorkerMessage& message : batch)
                        if (auto* item = std::get_if<CompactItem>(&message.payload))
                            free_space->place(*item);
                if (!batch.empty())
                    queue->put_batch(std::move(batch), queue->bound(), active);
            }
            gather(reader.take_new_unreadable());
            tell_unreadable(current_offset, true);
            read_failed = read_failed || reader.read_failed();
            // (Unreadable sectors keep their disk offsets: in free space, all of them count.)
            unreadable_bytes = free_space ? unreadable.total()
                                          : unreadable.total_in(region.offset, current_offset);
            // A volume of which not one sector could be read: a failing disk, not an empty one.
            nothing_readable = read_failed && (current_offset == region.offset ||
                                               unreadable_bytes >= current_offset - region.offset);
        } // reader closed here, and on every way out by its destructor

        if (nothing_readable) {
            // (A volume that tells no length has no count of its unreadable bytes.)
            queue->put(WorkerMessage::error(
                "Error de lectura en disco/unidad (" + source_path +
                "): no se pudo leer ningún sector" +
                (unreadable_bytes > 0 ? " (" + format_thousands(unreadable_bytes) + " B ilegibles)"
                                      : std::string())));
            return;
        }
        FinishRecord finish;
        finish.count = item_count;
        finish.elapsed = std::max(0.1, seconds_since(start_time));
        finish.scanned_bytes = current_offset;
        finish.unreadable_bytes = unreadable_bytes;
        queue->put(WorkerMessage::finished(finish));
    } catch (const std::exception& failure) {
        post_error(*queue, [&] { return scan_error_text(failure, source_path); });
    } catch (...) {
        post_error(*queue,
                   [] { return std::string("Error durante el escaneo: error desconocido"); });
    }
}

} // namespace reelsift
