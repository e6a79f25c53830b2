#include <algorithm>

#include "cli.h"

namespace reelsift::cli {

unsigned ParallelJsonOutput::default_threads() {
    // The scan itself keeps most of the cores busy; a few make its lines.
    return std::clamp(std::thread::hardware_concurrency() / 4, 1u, 4u);
}

ParallelJsonOutput::ParallelJsonOutput(unsigned threads, Writer write, std::size_t in_flight)
    : write_(std::move(write)) {
    if (threads < 2)
        return;
    // Each thread can be making a piece while one is written and the next ones wait.
    slots_.resize(std::max<std::size_t>(in_flight != 0 ? in_flight : 2 * threads + 2, 2));
    threads_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                interchange::JsonLinesWriter output;
                work(output);
            });
    } catch (...) {
        stop_threads();
        throw;
    }
}

ParallelJsonOutput::~ParallelJsonOutput() {
    stop_threads();
}

void ParallelJsonOutput::submit(std::vector<WorkerMessage>&& batch) {
    const std::size_t count = batch.size();
    if (threads_.empty()) {
        for (std::size_t at = 0; at < count; at += kPieceMessages) {
            inline_text_.clear();
            inline_output_.append(inline_text_, std::span<const WorkerMessage>(batch).subspan(
                                                    at, std::min(kPieceMessages, count - at)));
            write_(inline_text_.view());
        }
        batch.clear();
        return;
    }
    if (count == 0)
        return;
    auto shared = std::make_shared<const std::vector<WorkerMessage>>(std::move(batch));
    batch.clear(); // moved from: left empty and usable
    for (std::size_t at = 0; at < count; at += kPieceMessages) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return submitted_ - written_ < slots_.size(); });
        if (failure_)
            std::rethrow_exception(failure_);
        Slot& s = slot(submitted_++);
        s.batch = shared;
        s.begin = at;
        s.end = std::min(count, at + kPieceMessages);
        lock.unlock();
        work_ready_.notify_one();
    }
}

void ParallelJsonOutput::finish() {
    if (threads_.empty())
        return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return written_ == submitted_; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void ParallelJsonOutput::stop_threads() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable())
            t.join();
}

void ParallelJsonOutput::work(interchange::JsonLinesWriter& output) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return taken_ < submitted_ || ending_; });
        if (taken_ == submitted_)
            return; // ending, and every batch submitted was taken
        Slot& s = slot(taken_++);
        lock.unlock();
        try {
            s.text.clear();
            output.append(
                s.text, std::span<const WorkerMessage>(*s.batch).subspan(s.begin, s.end - s.begin));
        } catch (...) {
            lock.lock();
            if (!failure_)
                failure_ = std::current_exception();
            lock.unlock();
            s.text.clear();
        }
        // The last piece of a batch lets go of its messages here, not on the submitting thread.
        s.batch.reset();
        lock.lock();
        s.made = true;
        if (!writing_)
            write_made(lock);
    }
}

// Writes the batches made, in order, from the oldest not written yet on; called with the lock
// held when no other thread is writing, and returns with it held.
void ParallelJsonOutput::write_made(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (written_ < submitted_ && slot(written_).made) {
        Slot& s = slot(written_);
        // After a failure nothing more is written: the output stops where it went wrong.
        const bool failed = failure_ != nullptr;
        lock.unlock();
        try {
            if (!failed && s.text.size() > 0)
                write_(s.text.view());
        } catch (...) {
            lock.lock();
            if (!failure_)
                failure_ = std::current_exception();
            lock.unlock();
        }
        lock.lock();
        s.made = false;
        ++written_;
        room_.notify_all();
    }
    writing_ = false;
}

} // namespace reelsift::cli
