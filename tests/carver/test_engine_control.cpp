#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "carver/scan/engine.h"
#include "test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace reelsift;
using namespace reelsift::test;
using namespace std::chrono_literals;

namespace {

// A big image with one AVI header in each of its first chunks.
std::string big_image(const TempDir& dir, std::size_t mib = 48) {
    test::Bytes image = filled(mib * 1048576, 0x00);
    for (std::size_t at = 1000; at < image.size(); at += 2031616)
        put(image, at, cat({ascii("RIFF"), le32(100), ascii("AVI ")}));
    const std::string path = dir.file("big.img");
    write_file(path, image);
    return path;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

TEST(EngineControl, FlagsWhileIdle) {
    VideoCarverEngine engine(std::make_shared<MessageQueue>());
    EXPECT_FALSE(engine.is_scanning());
    EXPECT_FALSE(engine.is_paused());
    engine.pause_scan();
    EXPECT_TRUE(engine.is_paused());
    engine.resume_scan();
    engine.resume_scan();
    EXPECT_FALSE(engine.is_paused());
    engine.pause_scan();
    engine.stop_scan();
    EXPECT_FALSE(engine.is_paused());
    EXPECT_FALSE(engine.is_scanning());
    EXPECT_TRUE(engine.msg_queue->empty());
}

TEST(EngineControl, PauseHoldsTheScanAndStopWhilePausedFinishesWithTheCountSoFar) {
    TempDir dir;
    const std::string path = big_image(dir);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.pause_scan(); // set while idle: the next start clears it
    engine.start_scan(path, {".avi"});
    EXPECT_TRUE(engine.is_scanning());
    EXPECT_FALSE(engine.is_paused());
    engine.pause_scan();
    EXPECT_TRUE(engine.is_paused());
    // The worker has started once it has posted its STATUS; from then on it is paused at the
    // latest after the chunk in hand, however slowly the machine runs.
    auto status = queue->get(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, MessageKind::STATUS);

    // Paused: the worker finishes at most the chunk in hand and then posts nothing more. A
    // scan of the same image on a second engine, started now and run to its end, takes as
    // long as the whole image would take here, however slowly this machine runs.
    const ScanLog whole = scan(path, {".avi"});
    ASSERT_EQ(whole.last().kind, MessageKind::FINISHED);
    ASSERT_EQ(whole.last().finish_record().count, 25);
    const std::vector<WorkerMessage> before = queue->drain();
    EXPECT_TRUE(engine.is_scanning());
    for (const auto& m : before)
        EXPECT_TRUE(m.kind == MessageKind::CARVED_ITEM || m.kind == MessageKind::PROGRESS)
            << kind_name(m.kind);
    EXPECT_LE(before.size(), 3u); // the first chunk holds two headers, and perhaps a report

    const auto stopped_at = std::chrono::steady_clock::now();
    engine.stop_scan();
    EXPECT_FALSE(engine.is_scanning());
    const ScanLog rest = collect_scan(*queue);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
    EXPECT_LT(took, 2.0); // the wait is in steps of 0.2 s; generous for a busy machine
    ASSERT_EQ(rest.last().kind, MessageKind::FINISHED);
    std::int64_t items = 0;
    for (const auto& m : before)
        items += m.kind == MessageKind::CARVED_ITEM;
    for (const auto& m : rest.messages)
        items += m.kind == MessageKind::CARVED_ITEM;
    EXPECT_EQ(rest.last().finish_record().count, items);
    EXPECT_LT(rest.last().finish_record().scanned_bytes, 48u * 1048576);
    EXPECT_TRUE(wait_until([&] { return !engine.is_scanning() && !engine.is_paused(); }));
}

TEST(EngineControl, ResumeGoesOnToTheEndAndProgressIsReported) {
    TempDir dir;
    const std::string path = big_image(dir);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(path, {".avi"});
    engine.pause_scan();
    auto status = queue->get(10s); // the worker runs, and is held before its next chunk
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, MessageKind::STATUS);
    std::this_thread::sleep_for(450ms);
    engine.resume_scan();
    const ScanLog log = collect_scan(*queue);
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
    const auto& finish = log.last().finish_record();
    EXPECT_EQ(finish.scanned_bytes, 48u * 1048576);
    EXPECT_EQ(finish.count, 25);    // one header per chunk step
    EXPECT_GE(finish.elapsed, 0.4); // the time spent paused counts

    // The pause made at least one chunk end 0.2 s or more after the last report.
    int progress = 0;
    std::int64_t items = 0;
    for (const auto& m : log.messages) {
        if (m.kind == MessageKind::CARVED_ITEM)
            ++items;
        if (m.kind != MessageKind::PROGRESS)
            continue;
        ++progress;
        const ProgressRecord& p = m.progress_record();
        EXPECT_EQ(p.total_bytes, 48u * 1048576);
        // Full chunks advance by 2,031,616; only the short last chunk ends at the size.
        EXPECT_TRUE(p.current_offset % 2031616 == 0 || p.current_offset == p.total_bytes)
            << p.current_offset;
        EXPECT_DOUBLE_EQ(p.percentage,
                         std::min(100.0, 100.0 * double(p.current_offset) / double(p.total_bytes)));
        EXPECT_GT(p.speed_mbps, 0.0);
        EXPECT_EQ(p.count, items);
    }
    EXPECT_GE(progress, 1);
    EXPECT_TRUE(wait_until([&] { return !engine.is_scanning(); }));
}

TEST(EngineControl, EngineDestroyedWhileItsWorkerRuns) {
    TempDir dir;
    const std::string path = big_image(dir);
    auto queue = std::make_shared<MessageQueue>();
    {
        VideoCarverEngine engine(queue);
        engine.start_scan(path, {".avi", ".ts"});
    }
    // The worker holds the queue and its flags itself and ends on its own.
    const ScanLog log = collect_scan(*queue);
    EXPECT_EQ(log.last().kind, MessageKind::FINISHED);
    wait_for_workers(queue, 1); // and lets go of the queue
    EXPECT_TRUE(queue->empty());
}

// Scans stopped and started again in quick succession, each while the workers before it may
// still be reading: every scan ends exactly once, in the order they were started, and no
// message of one comes between another's STATUS and its end, so no two workers read at once.
TEST(EngineControl, ScansStoppedAndStartedInQuickSuccessionEachEndOnceInOrder) {
    TempDir dir;
    const std::string path = big_image(dir);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    constexpr std::uint64_t kStep = VideoCarverEngine::kChunkSize - VideoCarverEngine::kOverlapSize;
    constexpr int kScans = 20;
    for (int i = 1; i <= kScans; ++i) {
        ScanOptions options;
        options.region.offset = i * kStep; // named by the scan's STATUS
        engine.start_scan(path, {".avi"}, options);
        ASSERT_TRUE(engine.is_scanning());
        if (i == kScans)
            break; // the last one runs to its end
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        engine.stop_scan();
        EXPECT_FALSE(engine.is_scanning());
    }
    wait_for_workers(queue, 2);
    EXPECT_FALSE(engine.is_scanning());

    const std::vector<WorkerMessage> all = queue->drain();
    std::size_t at = 0;
    for (int i = 1; i <= kScans; ++i) {
        SCOPED_TRACE("scan " + std::to_string(i));
        ASSERT_LT(at, all.size());
        ASSERT_EQ(all[at].kind, MessageKind::STATUS) << kind_name(all[at].kind);
        EXPECT_NE(all[at].text().find("región desde el byte " + std::to_string(i * kStep) + "..."),
                  std::string::npos)
            << all[at].text();
        // and carried as numbers: a region to the end of the source ends at its size.
        const ScanStartRecord* start = all[at].scan_start_record();
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->source_size, std::filesystem::file_size(path));
        EXPECT_EQ(start->region_start, i * kStep);
        EXPECT_EQ(start->region_end, start->source_size);
        std::int64_t items = 0;
        for (++at; at < all.size() && (all[at].kind == MessageKind::CARVED_ITEM ||
                                       all[at].kind == MessageKind::PROGRESS);
             ++at) {
            if (all[at].kind == MessageKind::CARVED_ITEM) {
                EXPECT_EQ(all[at].item().id, ++items);
            }
        }
        ASSERT_LT(at, all.size());
        ASSERT_EQ(all[at].kind, MessageKind::FINISHED) << kind_name(all[at].kind);
        EXPECT_EQ(all[at].finish_record().count, items);
        if (i == kScans) {
            EXPECT_EQ(items, 5); // the headers of chunks 20 to 24
            EXPECT_EQ(all[at].finish_record().scanned_bytes, 48u * 1048576);
        }
        ++at;
    }
    EXPECT_EQ(at, all.size());
}

#ifndef _WIN32

namespace {

// A raw volume whose open holds its caller until the test lets it go, and which then holds no
// bytes: a worker held at a known point before its first chunk. (A FIFO once served for this;
// sources are now opened without blocking.)
struct HeldVolume {
    std::string path = "\\\\.\\H:";
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool released = false;
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    explicit HeldVolume(const TempDir&) {
        class Empty final : public platform::RawDevice {
        public:
            bool seek(std::uint64_t) override { return true; }
            std::int64_t read(void*, std::size_t) override { return 0; }
            std::optional<std::uint64_t> length() override { return 0; }
        };
        platform::set_raw_device_opener([gate = gate](const std::string&) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->released; });
            return std::unique_ptr<platform::RawDevice>(std::make_unique<Empty>());
        });
    }
    ~HeldVolume() {
        release();
        platform::set_raw_device_opener({});
    }
    void release() const {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->opened.notify_all();
    }
};

// A scan held while it opens its volume, stopped, and two scans of images b and c started
// (b's also stopped) behind it: both wait for the held one to end.
struct TwoScansBehindAHeldOne {
    TempDir dir;
    HeldVolume held{dir};
    std::string b = big_image(dir, 6);
    std::string c = dir.file("c.img");

    TwoScansBehindAHeldOne() { std::filesystem::copy_file(b, c); }
    // Returns false when the held scan never posted its STATUS.
    bool start(VideoCarverEngine& engine, MessageQueue& queue) const {
        engine.start_scan(held.path, sorted_keys());
        if (!queue.get(10s)) // the first worker now waits in open
            return false;
        engine.stop_scan();
        engine.start_scan(b, {".avi"});
        engine.stop_scan();
        engine.start_scan(c, {".avi"});
        return true;
    }
};

} // namespace

TEST(EngineControl, StopBeforeTheFirstChunkGivesStatusThenAnEmptyFinish) {
    TempDir dir;
    HeldVolume held(dir);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(held.path, sorted_keys());
    auto status = queue->get(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, MessageKind::STATUS);
    engine.stop_scan();
    held.release();
    const ScanLog log = collect_scan(*queue);
    ASSERT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    EXPECT_EQ(log.last().finish_record().count, 0);
    EXPECT_EQ(log.last().finish_record().scanned_bytes, 0u);
}

TEST(EngineControl, StartWhileRunningIsIgnored) {
    TempDir dir;
    HeldVolume held(dir);
    const std::string other = big_image(dir, 4);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(held.path, sorted_keys());
    ASSERT_TRUE(queue->get(10s)); // STATUS of the first scan
    engine.start_scan(other, {".avi"});
    engine.stop_scan();
    held.release();
    // Once every worker has ended, the queue holds all that was ever posted: the first scan's
    // FINISHED and nothing of the ignored one.
    wait_for_workers(queue, 2);
    const ScanLog log = collect_scan(*queue);
    EXPECT_EQ(log.kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    EXPECT_TRUE(queue->empty());
    EXPECT_FALSE(engine.is_scanning());
}

TEST(EngineControl, StopThenStartNeverRunsTwoWorkersAndEachScanEndsOnce) {
    TempDir dir;
    HeldVolume held(dir);
    const std::string second = big_image(dir, 6);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(held.path, sorted_keys());
    ASSERT_TRUE(queue->get(10s)); // first STATUS; its worker now waits in open
    engine.stop_scan();
    engine.start_scan(second, {".avi"}); // accepted: the running flag was clear
    EXPECT_TRUE(engine.is_scanning());
    // A scan of the same image on a second engine, started after it, gets as far as its
    // end: the second worker, had it not waited for the first, would have posted its STATUS.
    ASSERT_EQ(scan(second, {".avi"}).last().kind, MessageKind::FINISHED);
    EXPECT_TRUE(queue->empty()) << "the second worker must wait for the first";
    held.release();

    // The first scan's FINISHED comes before anything of the second.
    const ScanLog first = collect_scan(*queue);
    EXPECT_EQ(first.kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    EXPECT_EQ(first.last().finish_record().count, 0);
    const ScanLog next = collect_scan(*queue);
    ASSERT_EQ(next.messages.front().kind, MessageKind::STATUS);
    ASSERT_EQ(next.last().kind, MessageKind::FINISHED);
    EXPECT_EQ(next.last().finish_record().count, 4);
    EXPECT_EQ(next.last().finish_record().scanned_bytes, 6u * 1048576);
    EXPECT_EQ(next.items().front().id, 1);
    EXPECT_TRUE(wait_until([&] { return !engine.is_scanning(); }));
}

TEST(EngineControl, ScansStartedWhileAnOldWorkerFinishesEndInTheOrderTheyWereStarted) {
    const TwoScansBehindAHeldOne scans;
    const std::string& b = scans.b;
    const std::string& c = scans.c;
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    ASSERT_TRUE(scans.start(engine, *queue));
    scans.held.release();

    const ScanLog first = collect_scan(*queue);
    EXPECT_EQ(first.kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    const ScanLog second = collect_scan(*queue);
    ASSERT_EQ(second.kinds(),
              (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::FINISHED}));
    EXPECT_NE(second.messages[0].text().find(b), std::string::npos) << second.messages[0].text();
    EXPECT_EQ(second.last().finish_record().count, 0); // stopped before its first chunk
    const ScanLog third = collect_scan(*queue);
    ASSERT_EQ(third.messages.front().kind, MessageKind::STATUS);
    EXPECT_NE(third.messages.front().text().find(c), std::string::npos);
    EXPECT_EQ(third.last().finish_record().count, 4);
    wait_for_workers(queue, 2);
    EXPECT_TRUE(queue->empty());
    EXPECT_FALSE(engine.is_scanning());
}

// A scan paused while its worker still waits for the one before: the pause holds the new scan
// (after its STATUS) and not the old one, which ends all the same; resumed, the new scan runs
// to its end.
TEST(EngineControl, PauseOfAScanWaitingForTheOneBeforeHoldsOnlyTheNewScan) {
    TempDir dir;
    HeldVolume held(dir);
    const std::string second = big_image(dir, 6);
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(held.path, sorted_keys());
    ASSERT_TRUE(queue->get(10s)); // the first worker now waits in open
    engine.stop_scan();
    engine.start_scan(second, {".avi"});
    engine.pause_scan();
    EXPECT_TRUE(engine.is_paused());
    held.release();

    EXPECT_EQ(collect_scan(*queue).kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    auto status = queue->get(10s);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, MessageKind::STATUS);
    // Held before its first chunk: a whole scan of the same image on a second engine posts
    // nothing here.
    ASSERT_EQ(scan(second, {".avi"}).last().kind, MessageKind::FINISHED);
    EXPECT_TRUE(queue->empty());
    EXPECT_TRUE(engine.is_scanning());
    EXPECT_TRUE(engine.is_paused());

    engine.resume_scan();
    const ScanLog rest = collect_scan(*queue);
    ASSERT_EQ(rest.last().kind, MessageKind::FINISHED);
    EXPECT_EQ(rest.last().finish_record().count, 4);
    EXPECT_EQ(rest.items().front().id, 1);
    EXPECT_TRUE(wait_until([&] { return !engine.is_scanning(); }));
}

// The engine destroyed while a stopped scan reads and two newer ones wait their turns: the
// workers, owning what they share, end one after the other, each with its FINISHED, and then
// let go of the queue.
TEST(EngineControl, EngineDestroyedWhileStartedScansWaitForTheOneBefore) {
    const TwoScansBehindAHeldOne scans;
    const std::string& b = scans.b;
    const std::string& c = scans.c;
    auto queue = std::make_shared<MessageQueue>();
    {
        VideoCarverEngine engine(queue);
        ASSERT_TRUE(scans.start(engine, *queue));
    } // asks the last scan to stop
    scans.held.release();

    EXPECT_EQ(collect_scan(*queue).kinds(), (std::vector<MessageKind>{MessageKind::FINISHED}));
    for (const std::string& path : {b, c}) {
        SCOPED_TRACE(path);
        const ScanLog log = collect_scan(*queue);
        ASSERT_EQ(log.kinds(),
                  (std::vector<MessageKind>{MessageKind::STATUS, MessageKind::FINISHED}));
        EXPECT_NE(log.messages[0].text().find(path), std::string::npos);
        EXPECT_EQ(log.last().finish_record().count, 0); // stopped before its first chunk
    }
    wait_for_workers(queue, 1);
    EXPECT_TRUE(queue->empty());
}

#endif

// The scan posts each chunk's items as one batch; when the queue holds its bound, the batch
// waits for a reader to take something and then goes in whole, in order. A producer told to
// stop waiting posts at once.
TEST(EngineControl, BatchesWaitForTheReaderOfAFullQueue) {
    MessageQueue queue;
    queue.put(WorkerMessage::status("a"));
    queue.put(WorkerMessage::status("b"));
    auto batch_of = [](std::vector<std::string> texts) {
        std::vector<WorkerMessage> batch;
        for (auto& t : texts)
            batch.push_back(WorkerMessage::status(std::move(t)));
        return batch;
    };
    std::atomic<bool> posted{false};
    std::thread producer([&] {
        queue.put_batch(batch_of({"c", "d"}), 2, [] { return true; });
        posted = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(posted.load());
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.get_nowait()->text(), "a");
    producer.join();
    std::vector<std::string> texts;
    for (const WorkerMessage& m : queue.drain())
        texts.push_back(m.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"b", "c", "d"}));

    std::atomic<bool> keep_waiting{true};
    queue.put(WorkerMessage::status("e"));
    std::thread stopped(
        [&] { queue.put_batch(batch_of({"f"}), 1, [&] { return keep_waiting.load(); }); });
    std::this_thread::sleep_for(100ms);
    keep_waiting = false;
    stopped.join(); // within one 0.2 s check
    EXPECT_EQ(queue.size(), 2u);
}

// A reader that looks now and then (the window) is called when a message lands in the empty
// queue and before a producer waits for room, never for posts to a queue that holds messages.
TEST(EngineControl, TheQueueCallsItsReaderForFirstMessagesAndBeforeAProducerWaits) {
    MessageQueue queue;
    std::atomic<int> calls{0};
    queue.set_reader_call([&] { ++calls; });
    auto batch_of = [](std::vector<std::string> texts) {
        std::vector<WorkerMessage> batch;
        for (auto& t : texts)
            batch.push_back(WorkerMessage::status(std::move(t)));
        return batch;
    };
    queue.put(WorkerMessage::status("a"));
    EXPECT_EQ(calls.load(), 1);
    queue.put(WorkerMessage::status("b"));
    queue.put_batch(batch_of({"c"}));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(queue.drain().size(), 3u);
    queue.put_batch(batch_of({"d", "e"}), 2, [] { return true; });
    EXPECT_EQ(calls.load(), 2);

    std::atomic<bool> posted{false};
    std::thread producer([&] {
        queue.put_batch(batch_of({"f"}), 2, [] { return true; });
        posted = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (calls.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_FALSE(posted.load());
    EXPECT_EQ(queue.drain().size(), 2u);
    producer.join();
    EXPECT_EQ(calls.load(), 4); // its batch landed in the emptied queue
    EXPECT_EQ(queue.drain().size(), 1u);

    queue.set_reader_call({});
    queue.put(WorkerMessage::status("g"));
    EXPECT_EQ(calls.load(), 4);
}
