// The thumbnail grid's worker pool and cache without the grid: thumbnails made off the
// interface thread and handed over whole, kept shrunk to the grid's size, the cache bounded
// with the least recently used going first, and requests no longer wanted dropped or
// cancelled. No window is drawn, so the threads here are the pool's own (run under TSan).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <QObject>

#include "clip_image_suite.h"
#include "gui_test_support.h"
#include "thumbnail_loader.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

class Loader : public ClipImageSuite {
protected:
    // The clip (id 1), or an item past the image's end at 4 KiB steps, which gets the
    // placeholder (from the filler before the clip, the decoder would find the clip).
    static ThumbnailRequest request(std::int64_t id) {
        const std::uint64_t offset =
            id == 1 ? 1u << 20 : (8u << 20) + 4096u * static_cast<std::uint64_t>(id);
        return ThumbnailRequest{image_, offset, id == 1 ? ".mp4" : ".mpg", SizeMode::header, id};
    }
    static std::vector<ThumbnailRequest> requests(std::int64_t first, std::int64_t last) {
        std::vector<ThumbnailRequest> out;
        for (std::int64_t id = first; id <= last; ++id)
            out.push_back(request(id));
        return out;
    }
    // Items on the filler before the clip: each copies 5 MiB and has the decoder look for the
    // clip in it, so they take a while to make.
    static std::vector<ThumbnailRequest> slow_requests(std::int64_t first, std::int64_t last) {
        std::vector<ThumbnailRequest> out;
        for (std::int64_t id = first; id <= last; ++id)
            out.push_back(ThumbnailRequest{image_, 4096u * static_cast<std::uint64_t>(id), ".mpg",
                                           SizeMode::header, id});
        return out;
    }

    QObject owner;
};

TEST_F(Loader, MakesWhatIsWantedOffTheCallingThreadAndKeepsItShrunk) {
    ThumbnailLoader loader(&owner, 3, QSize(340, 220), QSize(160, 104), 50);
    int ready_calls = 0;
    loader.set_on_ready([&] { ++ready_calls; });
    loader.want(requests(1, 6));
    EXPECT_EQ(loader.find(request(1).key()), nullptr); // nothing is made on this thread
    ASSERT_TRUE(wait_until([&] { return loader.cached() == 6 && loader.pending() == 0; }, 120s));
    EXPECT_GT(ready_calls, 0);
    const QImage* clip = loader.find(request(1).key());
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->size(), QSize(160, 104));
    // The test pattern is colourful in the middle; the other items have the placeholder.
    const QColor middle = clip->pixelColor(80, 52);
    EXPECT_GT(std::max({middle.red(), middle.green(), middle.blue()}) -
                  std::min({middle.red(), middle.green(), middle.blue()}),
              40);
    const QImage* filler = loader.find(request(2).key());
    ASSERT_NE(filler, nullptr);
    EXPECT_NE(*filler, *clip);
    // Asked for again, what is made is not made twice.
    loader.want(requests(1, 6));
    EXPECT_EQ(loader.pending(), 0u);
    EXPECT_GT(loader.cache_bytes(), 6u * 160 * 104 * 3);
}

TEST_F(Loader, TheCacheKeepsItsBoundLeastRecentlyUsedFirst) {
    ThumbnailLoader loader(&owner, 2, QSize(340, 220), QSize(160, 104), 3);
    loader.want(requests(2, 4));
    ASSERT_TRUE(wait_until([&] { return loader.cached() == 3 && loader.pending() == 0; }, 120s));
    // Used in this order: 3 is now the least recently used, 2 the most.
    for (const std::int64_t id : {3, 4, 2})
        ASSERT_NE(loader.find(request(id).key()), nullptr) << id;
    loader.want(requests(5, 5));
    ASSERT_TRUE(wait_until(
        [&] {
            return loader.pending() == 0 && loader.collect() == false &&
                   loader.find(request(5).key());
        },
        120s));
    EXPECT_EQ(loader.cached(), 3u);
    EXPECT_EQ(loader.find(request(3).key()), nullptr); // the least recently used went
    EXPECT_NE(loader.find(request(2).key()), nullptr);
    EXPECT_NE(loader.find(request(4).key()), nullptr);
}

TEST_F(Loader, WhatIsNoLongerWantedIsDroppedOrCancelled) {
    // One worker and many requests: most are still queued when the next want comes.
    ThumbnailLoader loader(&owner, 1, QSize(340, 220), QSize(160, 104), 500);
    loader.want(slow_requests(2, 200));
    ASSERT_TRUE(wait_until([&] { return loader.pending() < 199; }, 60s)); // the worker started
    loader.want(requests(300, 302));
    EXPECT_GT(loader.cancelled(), 150u);
    EXPECT_LE(loader.pending(), 3u + 1u); // the new three and at most the one being made
    ASSERT_TRUE(wait_until([&] { return loader.pending() == 0; }, 120s));
    loader.collect();
    for (std::int64_t id = 300; id <= 302; ++id)
        EXPECT_NE(loader.find(request(id).key()), nullptr) << id;
    EXPECT_EQ(loader.find(slow_requests(150, 150)[0].key()), nullptr); // dropped, never made

    // While the view moves, only what left it goes: the queued ones still wanted keep their
    // place and nothing new is queued.
    loader.want(slow_requests(400, 440));
    loader.want(slow_requests(420, 460), false);
    EXPECT_LE(loader.pending(), 21u + 1u);
    ASSERT_TRUE(wait_until([&] { return loader.pending() == 0; }, 120s));
    loader.collect();
    EXPECT_NE(loader.find(slow_requests(440, 440)[0].key()), nullptr);
    EXPECT_EQ(loader.find(slow_requests(450, 450)[0].key()), nullptr);
    EXPECT_EQ(loader.find(slow_requests(405, 405)[0].key()), nullptr);
}

TEST_F(Loader, GoingAwayWithWorkOutLeavesTheWorkersNothingFreed) {
    for (int round = 0; round < 3; ++round) {
        auto loader =
            std::make_unique<ThumbnailLoader>(&owner, 3, QSize(340, 220), QSize(160, 104), 50);
        loader->want(requests(1, 40));
        spin(std::chrono::milliseconds(20 * round));
        loader.reset(); // the workers finish or stop on their own
    }
    spin(300ms);
}

} // namespace
} // namespace reelsift::test
