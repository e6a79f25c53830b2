// How long reading a source's partitions and file systems takes: the allocation maps alone,
// and the maps with the walk for deleted entries. Prints the best of RUNS runs of each, with
// what was found.
//   bench_volume_maps IMAGE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "carver/volumes/disk_map.h"

using namespace reelsift::volumes;

namespace {

double best_of(int runs, bool deleted, DiskMap& last, const std::string& image) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        FileByteSource source(image);
        ReadOptions options;
        options.deleted_entries = deleted;
        const auto t0 = std::chrono::steady_clock::now();
        last = read_disk(source, options);
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_volume_maps IMAGE [RUNS]\n");
        return 2;
    }
    const std::string image = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    DiskMap map;
    const double maps = best_of(runs, false, map, image);
    for (const auto& line : status_lines(map))
        std::printf("  %s\n", line.c_str());
    for (const auto& v : map.volumes)
        if (v.usable())
            std::printf("  %llu clusters, map %.1f MiB in memory\n",
                        static_cast<unsigned long long>(v.geometry->cluster_count),
                        double(v.allocation->clusters()) / 8 / 1048576);
    const double walk = best_of(runs, true, map, image);
    std::size_t entries = 0;
    for (const auto& v : map.volumes)
        entries += v.deleted.entries.size();
    std::printf("allocation maps: %.1f ms   maps + deleted entries: %.1f ms (%zu entries)   best "
                "of %d\n",
                maps * 1000, walk * 1000, entries, runs);
    return 0;
}
