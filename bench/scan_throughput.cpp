// Scan throughput against plain reading: for each image given, reads it once to warm the page
// cache, then times reading it in 2 MiB chunks and scanning it with all nine formats in the
// window's order, and prints MB/s for both (1 MB = 1,048,576 bytes).
// With --read IMAGE it only reads the image in 2 MiB chunks (the plain-read baseline that
// bench/run-scan-throughput times).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "carver/formats/registry.h"
#include "carver/scan/engine.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

double plain_read_seconds(const std::string& path, std::uint64_t& bytes) {
    SectorAlignedReader reader(path);
    std::vector<std::uint8_t> chunk(2097152);
    bytes = 0;
    const auto t0 = Clock::now();
    for (;;) {
        const std::size_t n = reader.read_into(chunk.data(), chunk.size());
        if (n == 0)
            break;
        bytes += n;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct ScanResult {
    double seconds = 0;
    std::int64_t items = 0;
    std::uint64_t scanned = 0;
};

ScanResult scan_seconds(const std::string& path) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    const auto t0 = Clock::now();
    engine.start_scan(path, video_signatures().sorted_keys());
    ScanResult r;
    for (;;) {
        auto m = queue->get(std::chrono::milliseconds(1000));
        if (!m)
            continue;
        if (m->kind == MessageKind::FINISHED) {
            r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            r.items = m->finish_record().count;
            r.scanned = m->finish_record().scanned_bytes;
            return r;
        }
        if (m->kind == MessageKind::ERROR) {
            std::fprintf(stderr, "%s\n", m->text().c_str());
            std::exit(1);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_scan_throughput IMAGE... | --read IMAGE\n");
        return 2;
    }
    if (argc == 3 && std::string(argv[1]) == "--read") {
        std::uint64_t bytes = 0;
        const double seconds = plain_read_seconds(argv[2], bytes);
        std::printf("%.3f s for %llu bytes\n", seconds, static_cast<unsigned long long>(bytes));
        return 0;
    }
    std::printf("%-40s %12s %14s %14s %10s %12s\n", "image", "MiB", "read MB/s", "scan MB/s",
                "scan/read", "items");
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        std::uint64_t bytes = 0;
        plain_read_seconds(path, bytes); // warm the page cache
        const double read_s = plain_read_seconds(path, bytes);
        const ScanResult scan = scan_seconds(path);
        const double mib = static_cast<double>(bytes) / 1048576.0;
        std::printf("%-40s %12.1f %14.1f %14.1f %9.1f%% %12lld\n", path.c_str(), mib, mib / read_s,
                    mib / scan.seconds, 100.0 * read_s / scan.seconds,
                    static_cast<long long>(scan.items));
        std::fflush(stdout);
    }
    return 0;
}
