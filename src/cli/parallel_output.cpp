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
    // Each thread can be making one batch while the one before is written and the next waits.
    slots_.resize(std::max<std::size_t>(in_flight != 0 ? in_flight : threads + 2, 2));
    threads_.reserve(threads);
    try {
        for (unsigned i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                ScanOutput output;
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
    if (threads_.empty()) {
        inline_text_.clear();
        inline_output_.append_json(inline_text_, batch);
        batch.clear();
        write_(inline_text_.view());
        return;
    }
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return submitted_ - written_ < slots_.size(); });
    if (failure_)
        std::rethrow_exception(failure_);
    slot(submitted_).batch = std::move(batch);
    ++submitted_;
    lock.unlock();
    work_ready_.notify_one();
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

void ParallelJsonOutput::work(ScanOutput& output) {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_ready_.wait(lock, [this] { return taken_ < submitted_ || ending_; });
        if (taken_ == submitted_)
            return; // ending, and every batch submitted was taken
        Slot& s = slot(taken_++);
        lock.unlock();
        try {
            s.text.clear();
            output.append_json(s.text, s.batch);
        } catch (...) {
            lock.lock();
            if (!failure_)
                failure_ = std::current_exception();
            lock.unlock();
            s.text.clear();
        }
        // The messages are let go here, not by the thread that submits the next batch.
        std::vector<WorkerMessage>().swap(s.batch);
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
