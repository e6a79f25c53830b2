/*
 * Makes messages, reads their payloads back and hands them from posting threads to consumers in
 * order. The queue is a deque of batches, read from front_ inside the first one, and count_ holds
 * the messages left in all of them; these are touched only under mutex_. Posting signals ready_
 * and may run the reader's call once the lock is released; taking signals taken_ only while a
 * producer is counted as waiting. No empty batch is ever stored, which the taking code relies on.
 */
#include "carver/messages/messages.h"

#include <algorithm>

namespace reelsift {

const char* kind_name(MessageKind kind) {
    switch (kind) {
    case MessageKind::STATUS:
        return "STATUS";
    case MessageKind::CARVED_ITEM:
        return "CARVED_ITEM";
    case MessageKind::PROGRESS:
        return "PROGRESS";
    case MessageKind::FINISHED:
        return "FINISHED";
    case MessageKind::ERROR:
        return "ERROR";
    case MessageKind::PREVIEW_READY:
        return "PREVIEW_READY";
    }
    return "?";
}

WorkerMessage WorkerMessage::status(std::string text) {
    return {MessageKind::STATUS, std::move(text)};
}
WorkerMessage WorkerMessage::scan_start(ScanStartRecord record) {
    return {MessageKind::STATUS, std::make_shared<const ScanStartRecord>(std::move(record))};
}
// A scan_start message is a STATUS whose payload is a record rather than a string, so that is
// tried first; a payload that is neither throws from std::get.
const std::string& WorkerMessage::text() const {
    if (const ScanStartRecord* start = scan_start_record())
        return start->text;
    return std::get<std::string>(payload);
}
WorkerMessage WorkerMessage::carved_item(CarvedItemRecord record) {
    return {MessageKind::CARVED_ITEM, std::make_shared<const CarvedItemRecord>(std::move(record))};
}
WorkerMessage WorkerMessage::carved_item(const CompactItem& item) {
    return {MessageKind::CARVED_ITEM, item};
}
WorkerMessage WorkerMessage::progress(ProgressRecord record) {
    return {MessageKind::PROGRESS, record};
}
WorkerMessage WorkerMessage::finished(FinishRecord record) {
    return {MessageKind::FINISHED, record};
}
WorkerMessage WorkerMessage::error(std::string text) {
    return {MessageKind::ERROR, std::move(text)};
}
CarvedItemRecord WorkerMessage::item() const {
    if (const CompactItem* compact = compact_item())
        return compact->record();
    const auto& whole = std::get<std::shared_ptr<const CarvedItemRecord>>(payload);
    // A null pointer is reported like a wrong payload type, so callers have one exception to
    // handle.
    if (!whole)
        throw std::bad_variant_access();
    return *whole;
}

// Needs mutex_ held and count_ above zero. With a first batch of three, front_ goes to 1, then 2,
// then the batch is dropped and front_ returns to 0 for the next one.
WorkerMessage MessageQueue::pop_front_locked() {
    std::vector<WorkerMessage>& first = batches_.front();
    WorkerMessage out = std::move(first[front_++]);
    --count_;
    if (front_ == first.size()) {
        batches_.pop_front();
        front_ = 0;
    }
    return out;
}

void MessageQueue::notify_taken_locked() {
    if (waiting_producers_ > 0)
        taken_.notify_all();
}

void MessageQueue::set_reader_call(std::function<void()> call) {
    std::shared_ptr<const std::function<void()>> old; // let go of outside the lock
    {
        std::lock_guard lock(mutex_);
        old = std::move(reader_call_);
        if (call)
            reader_call_ = std::make_shared<const std::function<void()>>(std::move(call));
    }
}

void MessageQueue::put(WorkerMessage message) {
    std::shared_ptr<const std::function<void()>> call;
    {
        std::lock_guard lock(mutex_);
        // Only the step from empty to non-empty calls the reader; the shared pointer copied here
        // keeps the function alive if set_reader_call replaces it meanwhile.
        if (count_ == 0)
            call = reader_call_;
        batches_.emplace_back().push_back(std::move(message));
        ++count_;
    }
    ready_.notify_one();
    if (call)
        (*call)();
}

void MessageQueue::put_batch(std::vector<WorkerMessage>&& messages, std::size_t bound,
                             const std::function<bool()>& keep_waiting) {
    if (messages.empty())
        return;
    std::shared_ptr<const std::function<void()>> call;
    {
        std::unique_lock lock(mutex_);
        // keep_waiting runs with the lock held, so it must not call into this queue.
        while (count_ >= bound && keep_waiting && keep_waiting()) {
            if (reader_call_) {
                // The reader is told before the wait; it may take the messages at once.
                call = reader_call_;
                lock.unlock();
                (*call)();
                call.reset();
                lock.lock();
                // A consumer may have taken messages while the lock was open and signalled nobody,
                // because this producer was not yet counted as waiting; without this check it
                // could sleep for up to 200 ms with room free.
                if (count_ < bound)
                    break;
            }
            ++waiting_producers_;
            taken_.wait_for(lock, std::chrono::milliseconds(200));
            --waiting_producers_;
        }
        if (count_ == 0)
            call = reader_call_;
        // Counted before the move, which takes the messages out of the vector.
        count_ += messages.size();
        batches_.push_back(std::move(messages));
    }
    messages.clear(); // moved from: left empty and usable
    ready_.notify_one();
    if (call)
        (*call)();
}

std::optional<WorkerMessage> MessageQueue::get_nowait() {
    std::lock_guard lock(mutex_);
    if (count_ == 0)
        return std::nullopt;
    std::optional<WorkerMessage> out(pop_front_locked());
    notify_taken_locked();
    return out;
}

std::vector<WorkerMessage> MessageQueue::drain() {
    std::vector<WorkerMessage> out;
    // The largest size_t stands for no limit, as take_locked cuts it down to count_.
    drain_up_to(static_cast<std::size_t>(-1), out);
    return out;
}

void MessageQueue::drain_up_to(std::size_t max, std::vector<WorkerMessage>& out) {
    std::unique_lock lock(mutex_);
    take_locked(max, out);
}

void MessageQueue::drain_up_to(std::size_t max, std::vector<WorkerMessage>& out,
                               std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // On a timeout `out` is left as it was.
    if (ready_.wait_for(lock, timeout, [this] { return count_ != 0; }))
        take_locked(max, out);
}

void MessageQueue::take_locked(std::size_t max, std::vector<WorkerMessage>& out) {
    std::size_t n = std::min(max, count_);
    if (n == 0)
        return;
    // A whole first batch goes over as it is when nothing is in `out` yet.
    if (out.empty() && front_ == 0 && batches_.front().size() <= n) {
        // With batches of 3 and 5 and a max of 6, the first is swapped over whole and n falls to
        // 3; the loop below then moves three of the second, leaving front_ at 3.
        out.swap(batches_.front());
        batches_.pop_front();
        count_ -= out.size();
        n -= out.size();
    }
    out.reserve(out.size() + n);
    for (; n > 0; --n)
        out.push_back(pop_front_locked());
    notify_taken_locked();
}

bool MessageQueue::take_batch(std::vector<WorkerMessage>& out) {
    std::vector<WorkerMessage> taken;
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) {
            out.clear();
            return false;
        }
        std::vector<WorkerMessage>& first = batches_.front();
        if (front_ != 0) // the rest of a batch that was partly taken
            first.erase(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(front_));
        taken = std::move(first);
        batches_.pop_front();
        front_ = 0;
        // For a batch of five with two already taken this subtracts three, as pop_front_locked has
        // counted off the other two.
        count_ -= taken.size();
        notify_taken_locked();
    }
    out = std::move(taken); // what `out` held is freed outside the lock
    return true;
}

std::optional<WorkerMessage> MessageQueue::get(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return count_ != 0; }))
        return std::nullopt;
    std::optional<WorkerMessage> out(pop_front_locked());
    notify_taken_locked();
    return out;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

} // namespace reelsift
