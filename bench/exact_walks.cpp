// Exact sizes on crafted structure chains (tests/support/crafted_chains.h): a long FLV tag
// chain, a Matroska Segment without a Cluster and an AVI RIFF whose sub-chunks do not fill it,
// each holding a file header in every link. For each kind and size it prints the best of RUNS
// in-process scans with header sizes and with exact sizes, their ratio, and the item counts:
// the exact walks should stay linear in the bytes they cover (the time per KiB flat as the
// size doubles), not quadratic.
//   bench_exact_walks [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "carver/formats/registry.h"
#include "carver/platform/files.h"
#include "carver/scan/engine.h"
#include "crafted_chains.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

struct Scan {
    double seconds = 0;
    std::int64_t items = 0;
};

Scan scan(const std::string& path, SizeMode sizes) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    ScanOptions options;
    options.sizes = sizes;
    const auto t0 = Clock::now();
    engine.start_scan(path, video_signatures().sorted_keys(), options);
    for (;;) {
        auto m = queue->get(std::chrono::milliseconds(1000));
        if (!m)
            continue;
        if (m->kind == MessageKind::FINISHED)
            return {std::chrono::duration<double>(Clock::now() - t0).count(),
                    m->finish_record().count};
        if (m->kind == MessageKind::ERROR) {
            std::fprintf(stderr, "%s\n", m->text().c_str());
            std::exit(1);
        }
    }
}

Scan best(const std::string& path, SizeMode sizes, int runs) {
    Scan out = scan(path, sizes);
    for (int r = 1; r < runs; ++r) {
        const Scan again = scan(path, sizes);
        if (again.seconds < out.seconds)
            out = again;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const auto dir = platform::temp_directory() / "reelsift_bench_exact_walks";
    std::filesystem::create_directories(dir);
    std::printf("best of %d runs; times in seconds\n", runs);
    std::printf("%-9s %8s %9s %9s %12s %13s %12s %11s\n", "chain", "KiB", "header_s", "exact_s",
                "exact/header", "exact_us/KiB", "header_items", "exact_items");
    for (const auto& kind : test::crafted::kKinds) {
        for (const std::size_t kib : {128, 256, 512, 1024, 4096}) {
            const auto chain = kind.make(kib * 1024);
            const std::string path = (dir / (std::string(kind.name) + ".img")).string();
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(chain.data()),
                       static_cast<std::streamsize>(chain.size()));
            const Scan header = best(path, SizeMode::header, runs);
            const Scan exact = best(path, SizeMode::exact, runs);
            std::printf("%-9s %8zu %9.3f %9.3f %12.1f %13.2f %12lld %11lld\n", kind.name, kib,
                        header.seconds, exact.seconds, exact.seconds / header.seconds,
                        exact.seconds * 1e6 / double(kib), static_cast<long long>(header.items),
                        static_cast<long long>(exact.items));
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(dir);
}
