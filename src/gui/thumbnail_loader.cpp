#include "thumbnail_loader.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <QTimer>

#include "video_previewer.h"

namespace reelsift {

namespace {

constexpr int kCollectIntervalMs = 30;

} // namespace

std::string ThumbnailRequest::key() const {
    std::string k = source;
    k += '\0';
    k += std::to_string(offset);
    k += ext;
    k += sizes == SizeMode::exact ? "|x" : "|h";
    for (const ByteRun& run : runs) // an item of a free-space scan is read through its runs
        k += "|" + std::to_string(run.offset) + "+" + std::to_string(run.length);
    return k;
}

// What the workers share with the loader; they hold it through a shared_ptr, so a worker
// that is still making a thumbnail when the loader goes touches nothing freed.
struct ThumbnailLoader::Shared {
    struct Job {
        ThumbnailRequest request;
        std::string key;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    struct Done {
        std::string key;
        QImage image;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;
    std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>> running;
    std::vector<Done> done;
    bool stop = false;
    QSize made;
    QSize kept;

    static void work(std::shared_ptr<Shared> self) {
        for (;;) {
            Job job;
            {
                std::unique_lock held(self->mutex);
                self->wake.wait(held, [&] { return self->stop || !self->queue.empty(); });
                if (self->stop)
                    return;
                job = std::move(self->queue.front());
                self->queue.pop_front();
                self->running[job.key] = job.cancel;
            }
            QImage image;
            try {
                const std::optional<PreviewRecord> made = VideoPreviewer::make_preview(
                    job.request.source, job.request.offset, job.request.ext, job.request.item_id,
                    job.request.sizes, self->made.width(), self->made.height(), *job.cancel,
                    job.request.runs);
                // Made as the pane's picture (its placeholder is drawn for that size), kept
                // as the grid shows it.
                if (made)
                    image = to_qimage(made->image)
                                .scaled(self->kept, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            } catch (...) {
                // No thumbnail: the grid keeps its placeholder for the item.
            }
            std::lock_guard held(self->mutex);
            // A request wanted again after it was cancelled runs anew under the same key.
            if (const auto it = self->running.find(job.key);
                it != self->running.end() && it->second == job.cancel)
                self->running.erase(it);
            if (!image.isNull() && !job.cancel->load())
                self->done.push_back({std::move(job.key), std::move(image)});
        }
    }
};

ThumbnailLoader::ThumbnailLoader(QObject* owner, int workers, QSize made, QSize kept,
                                 std::size_t cache_limit)
    : shared_(std::make_shared<Shared>()), timer_(new QTimer(owner)),
      workers_(std::max(1, workers)), cache_limit_(std::max<std::size_t>(1, cache_limit)) {
    shared_->made = made;
    shared_->kept = kept;
    for (int i = 0; i < workers_; ++i)
        std::thread(&Shared::work, shared_).detach();
    timer_->setInterval(kCollectIntervalMs);
    QObject::connect(timer_, &QTimer::timeout, owner, [this] {
        collect();
        if (pending() == 0)
            timer_->stop();
    });
}

ThumbnailLoader::~ThumbnailLoader() {
    delete timer_;
    std::lock_guard held(shared_->mutex);
    shared_->stop = true;
    shared_->queue.clear();
    for (auto& [key, cancel] : shared_->running)
        cancel->store(true);
    shared_->wake.notify_all();
}

const QImage* ThumbnailLoader::find(const std::string& key) {
    const auto found = cache_.find(key);
    if (found == cache_.end())
        return nullptr;
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return &found->second.image;
}

void ThumbnailLoader::want(const std::vector<ThumbnailRequest>& requests, bool queue_new) {
    std::unordered_set<std::string> wanted;
    wanted.reserve(requests.size());
    std::lock_guard held(shared_->mutex);
    std::deque<Shared::Job> queue;
    for (const ThumbnailRequest& request : requests) {
        std::string key = request.key();
        if (!wanted.insert(key).second || cache_.count(key) || !queue_new)
            continue;
        if (const auto it = shared_->running.find(key);
            it != shared_->running.end() && !it->second->load())
            continue; // being made
        // (One cancelled while being made is made again.)
        queue.push_back({request, std::move(key), std::make_shared<std::atomic<bool>>(false)});
    }
    // Queued ones no longer wanted are dropped (those still wanted are queued anew, in the
    // new order); those being made for items gone from view are told to stop.
    for (Shared::Job& old : shared_->queue) {
        if (!wanted.count(old.key))
            ++cancelled_;
        else if (!queue_new)
            queue.push_back(std::move(old)); // still wanted: keeps its place
    }
    for (auto& [key, cancel] : shared_->running)
        if (!wanted.count(key) && !cancel->exchange(true))
            ++cancelled_;
    // (The timer collects what the running ones still bring.)
    shared_->queue = std::move(queue);
    shared_->wake.notify_all();
    if (!shared_->queue.empty() && !timer_->isActive())
        timer_->start();
}

bool ThumbnailLoader::collect() {
    std::vector<Shared::Done> done;
    {
        std::lock_guard held(shared_->mutex);
        done.swap(shared_->done);
    }
    for (Shared::Done& d : done)
        _store(std::move(d.key), std::move(d.image));
    if (!done.empty() && on_ready_)
        on_ready_();
    return !done.empty();
}

void ThumbnailLoader::_store(std::string key, QImage image) {
    if (const auto found = cache_.find(key); found != cache_.end()) {
        found->second.image = std::move(image);
        return;
    }
    while (cache_.size() >= cache_limit_) {
        cache_.erase(ages_.back());
        ages_.pop_back();
    }
    ages_.push_front(key);
    cache_.emplace(std::move(key), Entry{std::move(image), ages_.begin()});
}

std::size_t ThumbnailLoader::cache_bytes() const {
    std::size_t bytes = 0;
    for (const auto& [key, entry] : cache_)
        bytes +=
            static_cast<std::size_t>(entry.image.sizeInBytes()) + key.size() * 2 + sizeof(Entry);
    return bytes;
}

std::size_t ThumbnailLoader::pending() const {
    std::lock_guard held(shared_->mutex);
    return shared_->queue.size() + shared_->running.size() + shared_->done.size();
}

} // namespace reelsift
