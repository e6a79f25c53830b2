// Thumbnails for the grid of results: made on a small pool of workers off the interface
// thread, only for the items asked for (those in view and a few ahead), kept in a bounded
// cache, and dropped or cancelled when they are no longer asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QImage>
#include <QSize>

#include "carver/model/item_records.h"
#include "carver/model/scan_options.h"

class QObject;
class QTimer;

namespace reelsift {

// What a thumbnail is made of: an item's source, offset and format, and the size mode of the
// scan that found it. The same item of a later scan of the same source finds its thumbnail.
struct ThumbnailRequest {
    std::string source;
    std::uint64_t offset = 0;
    std::string ext;
    SizeMode sizes = SizeMode::header;
    std::int64_t item_id = 0;
    std::vector<ByteRun> runs{}; // where the item's bytes lie, when not one run from `offset`

    std::string key() const;
};

class ThumbnailLoader {
public:
    // `workers` threads make thumbnails as the preview pane shows them, `made` in size, and
    // keep them shrunk to `kept`; the cache holds at most `cache_limit` of them. `owner`
    // carries the timer that collects finished ones.
    ThumbnailLoader(QObject* owner, int workers, QSize made, QSize kept, std::size_t cache_limit);
    ~ThumbnailLoader();
    ThumbnailLoader(const ThumbnailLoader&) = delete;
    ThumbnailLoader& operator=(const ThumbnailLoader&) = delete;

    // The thumbnail made for `key`, or null while there is none.
    const QImage* find(const std::string& key);
    // The items wanted now, the most wanted first. Those not made yet are queued in this
    // order (unless `queue_new` is false: while the view is still moving, only what is no
    // longer wanted goes); queued ones no longer wanted are dropped, and those being made are
    // cancelled.
    void want(const std::vector<ThumbnailRequest>& requests, bool queue_new = true);
    // Called on the interface thread whenever thumbnails have come into the cache.
    void set_on_ready(std::function<void()> call) { on_ready_ = std::move(call); }

    // Moves the finished thumbnails into the cache; whether any came. The owner's timer calls
    // it while work is out; tests and benchmarks may call it themselves.
    bool collect();

    std::size_t cached() const { return cache_.size(); }
    std::size_t cache_bytes() const;
    std::size_t cache_limit() const { return cache_limit_; }
    // Requests queued or being made.
    std::size_t pending() const;
    int workers() const { return workers_; }
    // Cancelled requests so far (queued ones dropped and running ones told to stop).
    std::size_t cancelled() const { return cancelled_; }

private:
    struct Shared;
    struct Entry {
        QImage image;
        std::list<std::string>::iterator age;
    };
    void _store(std::string key, QImage image);

    std::shared_ptr<Shared> shared_;
    QTimer* timer_;
    int workers_;
    std::size_t cache_limit_;
    std::unordered_map<std::string, Entry> cache_;
    std::list<std::string> ages_; // most recently used first
    std::function<void()> on_ready_;
    std::size_t cancelled_ = 0;
};

} // namespace reelsift
