/*
 * Builds the tagged messages that workers send and passes them between threads through one deque
 * guarded by mutex_. Producers append at the back and signal ready_, on which get waits; consumers
 * take from the front and signal taken_, on which put_batch waits for room. Signals are given
 * after the lock is released, so a woken thread does not run straight into a held mutex.
 */
#include "messages.h"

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
    // Reached only by a value that has no case above.
    return "?";
}

// A width or height of zero or less gives an empty pixel buffer, though both fields keep what was
// passed. A 2 by 2 image gets 2 * 2 * 3 = 12 bytes.
RgbImage::RgbImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    : width(w), height(h), pixels(std::size_t(w > 0 ? w : 0) * (h > 0 ? h : 0) * 3) {
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
}

WorkerMessage WorkerMessage::status(std::string text) {
    return {MessageKind::STATUS, std::move(text)};
}
WorkerMessage WorkerMessage::carved_item(CarvedItemRecord record) {
    return {MessageKind::CARVED_ITEM, std::move(record)};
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
WorkerMessage WorkerMessage::preview_ready(PreviewRecord record) {
    return {MessageKind::PREVIEW_READY, std::move(record)};
}

void MessageQueue::put(WorkerMessage message) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(message));
    }
    ready_.notify_one();
}

void MessageQueue::put_batch(std::vector<WorkerMessage>&& messages, std::size_t bound,
                             const std::function<bool()>& keep_waiting) {
    if (messages.empty())
        return;
    {
        std::unique_lock lock(mutex_);
        // The bound is checked before appending: with a bound of 100 and 99 queued, a batch of 50
        // goes in and leaves 149. keep_waiting runs with the lock held, so it must not call into
        // this queue.
        while (items_.size() >= bound && keep_waiting && keep_waiting())
            taken_.wait_for(lock, std::chrono::milliseconds(200));
        for (WorkerMessage& m : messages)
            items_.push_back(std::move(m));
    }
    ready_.notify_one();
}

std::optional<WorkerMessage> MessageQueue::get_nowait() {
    std::optional<WorkerMessage> out;
    {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            return std::nullopt;
        out.emplace(std::move(items_.front()));
        items_.pop_front();
    }
    taken_.notify_all();
    return out;
}

std::vector<WorkerMessage> MessageQueue::drain() {
    std::deque<WorkerMessage> taken;
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short however many messages are queued; they are moved into the
        // vector afterwards.
        taken.swap(items_);
    }
    taken_.notify_all();
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

void MessageQueue::drain_up_to(std::size_t max, std::vector<WorkerMessage>& out) {
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(max, items_.size());
        out.reserve(out.size() + n);
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(std::move(items_.front()));
            items_.pop_front();
        }
    }
    taken_.notify_all();
}

std::optional<WorkerMessage> MessageQueue::get(std::chrono::milliseconds timeout) {
    std::optional<WorkerMessage> out;
    {
        std::unique_lock lock(mutex_);
        // The predicate is checked first, so a message already queued is returned without waiting.
        if (!ready_.wait_for(lock, timeout, [this] { return !items_.empty(); }))
            return std::nullopt;
        out.emplace(std::move(items_.front()));
        items_.pop_front();
    }
    taken_.notify_all();
    return out;
}

std::size_t MessageQueue::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace reelsift
