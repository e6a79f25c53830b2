// Preview latency: the time from generate_preview_async to its PREVIEW_READY on the queue, as
// the window sees it, for one item of an image. One untimed warm-up request first (the page
// cache, the decoder's libraries), then RUNS timed requests one after another; prints every
// run, the median and the worst.
//   bench_preview IMAGE OFFSET EXT [RUNS]
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "video_previewer.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

struct Run {
    double ms = 0;
    bool success = false;
    int width = 0, height = 0;
};

Run one_preview(VideoPreviewer& previewer, MessageQueue& queue, const std::string& image,
                std::uint64_t offset, const std::string& ext, std::int64_t id) {
    const auto t0 = Clock::now();
    previewer.generate_preview_async(image, offset, ext, id);
    for (;;) {
        auto message = queue.get(std::chrono::milliseconds(60000));
        if (!message) {
            std::fprintf(stderr, "no PREVIEW_READY within 60 s\n");
            std::exit(1);
        }
        if (message->kind != MessageKind::PREVIEW_READY)
            continue;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        const PreviewRecord& p = message->preview_record();
        return {ms, p.success, p.image.width, p.image.height};
    }
}

// Peak resident memory in MiB where the system tells it (Linux), else -1.
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_preview IMAGE OFFSET EXT [RUNS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qt_argc = 1;
    QGuiApplication app(qt_argc, argv);

    const std::string image = argv[1];
    const std::uint64_t offset = std::stoull(argv[2], nullptr, 0);
    const std::string ext = argv[3];
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 15;

    auto queue = std::make_shared<MessageQueue>();
    VideoPreviewer previewer(queue, 340, 220);
    const Run warm = one_preview(previewer, *queue, image, offset, ext, 0);
    std::printf("warm-up: %.1f ms, success %s, image %dx%d\n", warm.ms,
                warm.success ? "true" : "false", warm.width, warm.height);

    std::vector<double> times;
    for (int i = 1; i <= runs; ++i) {
        const Run run = one_preview(previewer, *queue, image, offset, ext, i);
        if (!run.success)
            std::printf("run %d gave the placeholder\n", i);
        times.push_back(run.ms);
        std::printf("run %2d: %.1f ms\n", i, run.ms);
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2
                              ? times[times.size() / 2]
                              : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("preview latency over %d runs: median %.1f ms, worst %.1f ms, best %.1f ms\n", runs,
                median, times.back(), times.front());
    if (const double rss = peak_rss_mib(); rss >= 0)
        std::printf("peak resident memory: %.1f MiB\n", rss);
    return 0;
}
