// The CLI's JSON lines without the scan: four threads post N compact items (those of an MPEG-TS
// clip repeated: one every 188 bytes, one extension, status and source) in batches of 11,000 in
// order, as a scan's pipeline does, and the front end takes them from the queue as reelsift-cli
// scan --json does and writes their lines to /dev/null: made on one thread, then on the pool of
// threads (ParallelJsonOutput) with 1, 2, 3 and 4 threads. Prints the best of RUNS runs of each,
// with the time the queue alone takes (lines not made), the processor time of the thread that takes
// the messages (what stays in order on one thread: less is more room for the scan), and the
// bytes of output.
// With an IMAGE instead of ITEMS, the messages are those of a real scan of IMAGE (all nine
// formats), which then sets the pace: the figures show what the lines add to the scan.
//   bench_scan_output [ITEMS=5711919 | IMAGE] [RUNS=5] [THREADS]   (THREADS: only the pool)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <time.h>
#endif

#include "carver/formats/registry.h"
#include "carver/scan/engine.h"
#include "cli.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kPostedBatch = 11000;

// As the scan's pipeline does: kPosters threads make the batches of every kPosters-th chunk,
// and post them in chunk order.
constexpr int kPosters = 4;

void post_items(MessageQueue& queue, std::int64_t items) {
    const std::string* ext = &intern_text(".ts");
    const std::string* status = &intern_text("Detectado");
    const std::string* source = &intern_text("/work/main/build/bench-data/ts-flood.img");
    const auto chunks = static_cast<std::int64_t>((items + kPostedBatch - 1) / kPostedBatch);
    std::mutex mutex;
    std::condition_variable turn;
    std::int64_t next = 0; // the chunk to post next
    auto poster = [&](int first) {
        for (std::int64_t chunk = first; chunk < chunks; chunk += kPosters) {
            std::vector<WorkerMessage> batch;
            batch.reserve(kPostedBatch);
            const std::int64_t end = std::min<std::int64_t>(items, (chunk + 1) * kPostedBatch);
            for (std::int64_t id = chunk * kPostedBatch + 1; id <= end; ++id) {
                const auto offset = static_cast<std::uint64_t>(id - 1) * 188;
                batch.push_back(WorkerMessage::carved_item(
                    CompactItem{id, offset, 15728640, ext, status, source}));
            }
            std::unique_lock lock(mutex);
            turn.wait(lock, [&] { return next == chunk; });
            queue.put_batch(std::move(batch), MessageQueue::kDefaultBound, [] { return true; });
            ++next;
            turn.notify_all();
        }
    };
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i)
        posters.emplace_back(poster, i);
    for (std::thread& t : posters)
        t.join();
    FinishRecord finish;
    finish.count = items;
    queue.put(WorkerMessage::finished(finish));
}

double thread_cpu_seconds() {
#ifdef _WIN32
    return 0;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#endif
}

struct Result {
    double seconds = 0;
    double front_cpu = 0; // processor seconds of the thread that takes the messages
    std::uint64_t bytes = 0;
};

// threads < 0: the queue alone; 0: one JsonLinesWriter on this thread, a buffer written per batch.
Result run(std::int64_t& items, const std::string& image, int threads, std::FILE* sink) {
    auto shared_queue = std::make_shared<MessageQueue>();
    MessageQueue& queue = *shared_queue;
    Result r;
    const auto t0 = Clock::now();
    const double cpu0 = thread_cpu_seconds();
    std::optional<VideoCarverEngine> engine;
    std::thread producer;
    if (image.empty()) {
        producer = std::thread([&] { post_items(queue, items); });
    } else {
        engine.emplace(shared_queue);
        engine->start_scan(image, video_signatures().sorted_keys());
    }
    auto write = [&](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), sink);
        std::fflush(sink);
        r.bytes += text.size();
    };
    cli::ParallelJsonOutput pool(threads > 0 ? static_cast<unsigned>(threads) : 1, write);
    interchange::JsonLinesWriter output;
    std::string out;
    std::vector<WorkerMessage> batch;
    for (bool done = false; !done;) {
        batch.clear();
        queue.drain_up_to(16384, batch, std::chrono::milliseconds(100));
        const auto end = std::find_if(batch.begin(), batch.end(), [](const WorkerMessage& m) {
            return m.kind == MessageKind::FINISHED || m.kind == MessageKind::ERROR;
        });
        done = end != batch.end();
        if (done && end->kind == MessageKind::FINISHED)
            items = end->finish_record().count;
        if (threads < 0)
            continue;
        if (threads == 0) {
            out.clear();
            for (const WorkerMessage& m : batch)
                output.append(out, m);
            write(out);
        } else {
            pool.submit(std::move(batch));
        }
    }
    r.front_cpu = thread_cpu_seconds() - cpu0;
    pool.finish();
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    if (producer.joinable())
        producer.join();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "5711919";
    const bool number = first.find_first_not_of("0123456789") == std::string::npos;
    const std::string image = number ? std::string() : first;
    std::int64_t items = number ? std::atoll(first.c_str()) : 1;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink || items <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_scan_output [ITEMS | IMAGE] [RUNS] [THREADS]\n");
        return 2;
    }
    if (!image.empty()) {
        std::int64_t found = 0;
        run(found, image, -1, sink); // the image into the page cache, and its item count
        items = found;
    }
    std::printf("%lld items%s%s, best of %d runs, hardware threads %u (the CLI uses %u)\n",
                static_cast<long long>(items), image.empty() ? "" : " of a scan of ", image.c_str(),
                runs, std::thread::hardware_concurrency(),
                cli::ParallelJsonOutput::default_threads());
    std::printf("%-28s %9s %10s %14s %10s\n", "lines made by", "seconds", "ns/item",
                "front_ns/item", "MB out");
    struct Mode {
        const char* name;
        int threads;
    };
    std::vector<Mode> modes = {
        Mode{image.empty() ? "nobody (the queue alone)" : "nobody (the scan alone)", -1},
        Mode{"this thread", 0},
        Mode{"the pool, 1 thread (inline)", 1},
        Mode{"the pool, 2 threads", 2},
        Mode{"the pool, 3 threads", 3},
        Mode{"the pool, 4 threads", 4}};
    if (argc > 3)
        modes = {Mode{"the pool, THREADS threads", std::atoi(argv[3])}};
    for (const Mode& mode : modes) {
        Result best;
        for (int i = 0; i < runs; ++i) {
            const Result r = run(items, image, mode.threads, sink);
            if (i == 0 || r.seconds < best.seconds)
                best = r;
        }
        const auto n = static_cast<double>(items);
        std::printf("%-28s %9.3f %10.1f %14.1f %10.1f\n", mode.name, best.seconds,
                    best.seconds * 1e9 / n, best.front_cpu * 1e9 / n,
                    static_cast<double>(best.bytes) / 1e6);
    }
    return 0;
}
