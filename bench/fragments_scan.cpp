// One exact-size scan of IMAGE, with reassembly ("exact") or without ("exact-no-reassembly"),
// or with header sizes ("header"): prints the seconds, the items, how many of them are in
// pieces, and the process's peak resident memory. One scan per process, so that the peak is
// this scan's own.
//   bench_fragments_scan IMAGE MODE
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "carver/scan/engine.h"
#include "test_support.h"

using namespace reelsift;

namespace {

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: bench_fragments_scan IMAGE exact|exact-no-reassembly|header\n");
        return 2;
    }
    const std::string mode = argv[2];
    ScanOptions options;
    options.sizes = mode == "header" ? SizeMode::header : SizeMode::exact;
    options.reassemble = mode == "exact";
    const auto t0 = std::chrono::steady_clock::now();
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(argv[1], test::sorted_keys(), options);
    std::size_t items = 0;
    std::size_t pieces = 0;
    for (;;) {
        const std::vector<WorkerMessage> batch = queue->drain();
        bool done = false;
        for (const WorkerMessage& m : batch) {
            if (m.kind == MessageKind::CARVED_ITEM) {
                ++items;
                const CompactItem* item = m.compact_item();
                pieces +=
                    item ? item->place && item->place->runs.size() > 1 : m.item().runs.size() > 1;
            }
            done = done || m.kind == MessageKind::FINISHED || m.kind == MessageKind::ERROR;
        }
        if (done)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-20s %8.3f s %7zu items %4zu in pieces %8ld KiB peak\n", mode.c_str(), seconds,
                items, pieces, peak_rss_kib());
    return 0;
}
