// What background workers post to the window: kinds, payload records and the queue itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "carver/model/compact_item.h"
#include "carver/model/item_records.h"

namespace reelsift {

// A thumbnail's result (the previewer's, previewer/preview_record.h): carried here by pointer.
struct PreviewRecord;

enum class MessageKind { STATUS, CARVED_ITEM, PROGRESS, FINISHED, ERROR, PREVIEW_READY };

const char* kind_name(MessageKind kind); // "STATUS", "CARVED_ITEM", ...

struct ProgressRecord {
    std::uint64_t current_offset = 0;
    std::uint64_t total_bytes = 0;
    double percentage = 0.0;
    double speed_mbps = 0.0;
    std::int64_t count = 0;
};

struct FinishRecord {
    std::int64_t count = 0;
    double elapsed = 0.0;
    std::uint64_t scanned_bytes = 0;
    // Bytes of the scanned range in sectors that could not be read (raw volumes); read as
    // zeros. 0 for a healthy source.
    std::uint64_t unreadable_bytes = 0;
};

// A scan's first STATUS: its text, and the numbers the text tells, for programs that read them
// (they never parse the text).
struct ScanStartRecord {
    std::string text;
    std::optional<std::uint64_t> source_size; // the source's exact size in bytes, when known
    // A region scan's region: its first byte, and the byte before which its chunks start (the
    // source's size for a region that runs to the end; none when that size is not known).
    std::optional<std::uint64_t> region_start;
    std::optional<std::uint64_t> region_end;
};

// Items come as compact items (from scans) or as whole records (made by hand). The rarely sent
// large payloads are held through a pointer, so a message stays small to move through the queue.
using MessagePayload =
    std::variant<std::string, CompactItem, std::shared_ptr<const CarvedItemRecord>, ProgressRecord,
                 FinishRecord, std::shared_ptr<const PreviewRecord>,
                 std::shared_ptr<const ScanStartRecord>>;

struct WorkerMessage {
    MessageKind kind;
    MessagePayload payload;

    static WorkerMessage status(std::string text);
    static WorkerMessage scan_start(ScanStartRecord record); // a STATUS
    static WorkerMessage carved_item(CarvedItemRecord record);
    static WorkerMessage carved_item(const CompactItem& item);
    static WorkerMessage progress(ProgressRecord record);
    static WorkerMessage finished(FinishRecord record);
    static WorkerMessage error(std::string text);

    // Typed access; each throws std::bad_variant_access when the kind does not carry it.
    // A STATUS's or an ERROR's text.
    const std::string& text() const;
    // A scan's first STATUS's numbers; null for any other message.
    const ScanStartRecord* scan_start_record() const {
        const auto* start = std::get_if<std::shared_ptr<const ScanStartRecord>>(&payload);
        return start ? start->get() : nullptr;
    }
    // A CARVED_ITEM's record, made from a compact item or copied from a whole one.
    CarvedItemRecord item() const;
    // A CARVED_ITEM's compact item; null when it carries a whole record instead.
    const CompactItem* compact_item() const { return std::get_if<CompactItem>(&payload); }
    const ProgressRecord& progress_record() const { return std::get<ProgressRecord>(payload); }
    const FinishRecord& finish_record() const { return std::get<FinishRecord>(payload); }
    const PreviewRecord& preview_record() const {
        return *std::get<std::shared_ptr<const PreviewRecord>>(payload);
    }
};

// First-in first-out queue shared by the workers and the window. Producers never wait for a
// consumer (but for put_batch with a bound); the window's pump takes without waiting. Messages
// are kept in the batches they were posted in, so a batch goes in and out without being copied
// message by message, and consumers wake producers only when one waits for room.
class MessageQueue {
public:
    void put(WorkerMessage message);
    // Appends the messages in order under one lock with one wake-up. While `bound` or more
    // messages are queued and `keep_waiting()` holds, first waits for a consumer to take some
    // (checking `keep_waiting` every 0.2 s); the messages are appended in any case.
    void put_batch(std::vector<WorkerMessage>&& messages,
                   std::size_t bound = static_cast<std::size_t>(-1),
                   const std::function<bool()>& keep_waiting = {});
    std::optional<WorkerMessage> get_nowait();
    std::vector<WorkerMessage> drain(); // everything queued now, in order
    // Moves at most `max` of the messages queued now, the oldest first, to the end of `out`.
    void drain_up_to(std::size_t max, std::vector<WorkerMessage>& out);
    // The same, first waiting at most `timeout` for a message when none is queued.
    void drain_up_to(std::size_t max, std::vector<WorkerMessage>& out,
                     std::chrono::milliseconds timeout);
    // Replaces the contents of `out` with the oldest batch queued now, as it was posted (what
    // is left of it when some of it was taken already), handed over whole without moving its
    // messages one by one. False, with `out` emptied, when nothing is queued.
    bool take_batch(std::vector<WorkerMessage>& out);
    // Waits at most `timeout` for a message (for command-line front ends and tests).
    std::optional<WorkerMessage> get(std::chrono::milliseconds timeout);
    std::size_t size() const;
    bool empty() const { return size() == 0; }

    // How many queued messages make a scan wait for the reader (the bound it passes to
    // put_batch). The queue's owner sets it to what its reader takes between two reads.
    static constexpr std::size_t kDefaultBound = 8192;
    void set_bound(std::size_t bound) { bound_.store(bound); }
    std::size_t bound() const { return bound_.load(); }

    // For a reader that does not wait on the queue but looks now and then (the window): `call`
    // runs on the posting thread, without the queue's lock, when a message is posted to an
    // empty queue and when a producer is about to wait for room, so the reader can come at
    // once. It must be cheap and safe from any thread. An empty function removes it (a call
    // already under way on another thread may still finish).
    void set_reader_call(std::function<void()> call);

private:
    WorkerMessage pop_front_locked();
    void take_locked(std::size_t max, std::vector<WorkerMessage>& out);
    void notify_taken_locked();

    std::atomic<std::size_t> bound_{kDefaultBound};
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable taken_; // a consumer took messages
    std::size_t waiting_producers_ = 0;
    std::shared_ptr<const std::function<void()>> reader_call_;
    // The queued messages: the batches in order, the first one read from `front_` on.
    std::deque<std::vector<WorkerMessage>> batches_;
    std::size_t front_ = 0;
    std::size_t count_ = 0;
};

} // namespace reelsift
