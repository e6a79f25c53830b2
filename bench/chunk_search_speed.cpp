// Search speed alone, without reading or reporting: the first 256 MiB of each image are held
// in memory and searched chunk by chunk with all nine formats, on every search kernel this
// processor runs and by the straightforward reference search. Prints the best MB/s of RUNS
// runs of each (MiB per second, like the scan's other benchmarks) and checks that every
// kernel found the same hits, in the same order, as the reference.
// With --kernel NAME only that kernel runs, without the reference (for profiling).
//   bench_chunk_search [--runs N] [--kernel NAME] IMAGE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "carver/formats/registry.h"
#include "carver/io/sector_reader.h"
#include "carver/search/chunk_search.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

// What the sink saw: the number of hits and a digest of them in their order, cheap enough to
// keep out of the figures.
struct Hits {
    std::size_t count = 0;
    std::uint64_t digest = 0;
    void add(const ChunkHit& h) {
        ++count;
        for (const std::uint64_t v :
             {h.file_start, std::uint64_t{h.match_pos}, std::uint64_t{h.ext.size()},
              std::uint64_t{static_cast<unsigned char>(h.ext.empty() ? 0 : h.ext.back())}})
            digest = (digest ^ v) * 0x100000001B3ull;
    }
    bool operator==(const Hits&) const = default;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    const char* only = nullptr;
    std::vector<const char*> images;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--runs") == 0 && a + 1 < argc)
            runs = std::max(1, std::atoi(argv[++a]));
        else if (std::strcmp(argv[a], "--kernel") == 0 && a + 1 < argc)
            only = argv[++a];
        else
            images.push_back(argv[a]);
    }
    if (images.empty()) {
        std::fprintf(stderr, "usage: bench_chunk_search [--runs N] [--kernel NAME] IMAGE...\n");
        return 2;
    }
    const auto keys = video_signatures().sorted_keys();
    auto kernels = supported_search_kernels();
    if (only) {
        std::erase_if(
            kernels, [&](SearchKernel k) { return std::strcmp(search_kernel_name(k), only) != 0; });
        if (kernels.empty()) {
            std::fprintf(stderr, "no kernel %s here\n", only);
            return 2;
        }
    }
    std::printf("best of %d runs; the scan uses %s\n", runs,
                search_kernel_name(best_search_kernel()));
    std::printf("%-40s %6s", "image", "MiB");
    for (const SearchKernel k : kernels)
        std::printf(" %9s MB/s", search_kernel_name(k));
    if (only)
        std::printf(" %10s\n", "hits");
    else
        std::printf(" %9s MB/s %10s\n", "reference", "hits");
    int status = 0;
    for (const char* image : images) {
        SectorAlignedReader reader(image);
        std::vector<std::vector<std::uint8_t>> chunks;
        for (int i = 0; i < 128; ++i) {
            std::vector<std::uint8_t> chunk(2097152);
            chunk.resize(reader.read_into(chunk.data(), chunk.size()));
            if (chunk.empty())
                break;
            chunks.push_back(std::move(chunk));
        }
        const double mib = chunks.size() * 2.0;
        // Best MB/s of `runs` runs of `search` over the chunks; `hits` holds the last run's.
        auto run = [&](auto search, Hits& hits) {
            double best = 0;
            for (int r = 0; r < runs; ++r) {
                FoundOffsets found;
                hits = {};
                const auto t0 = Clock::now();
                std::uint64_t offset = 0;
                for (const auto& chunk : chunks) {
                    search(std::span<const std::uint8_t>(chunk), offset, keys, found,
                           [&](const ChunkHit& h) { hits.add(h); });
                    offset += chunk.size();
                }
                const double s = std::chrono::duration<double>(Clock::now() - t0).count();
                best = std::max(best, mib / s);
            }
            return best;
        };
        Hits ref_hits, hits;
        std::vector<double> speeds;
        bool same = true;
        for (const SearchKernel k : kernels) {
            speeds.push_back(run(
                [k](auto&&... args) {
                    search_chunk_with(k, std::forward<decltype(args)>(args)...);
                },
                hits));
            if (speeds.size() == 1)
                ref_hits = hits;
            else
                same = same && hits == ref_hits;
        }
        std::printf("%-40s %6.0f", image, mib);
        for (const double s : speeds)
            std::printf(" %14.1f", s);
        if (only) {
            std::printf(" %10zu\n", hits.count);
            continue;
        }
        const double ref = run(search_chunk_reference, hits);
        same = same && hits == ref_hits;
        std::printf(" %14.1f %10zu%s\n", ref, hits.count, same ? "" : "  MISMATCH");
        if (!same)
            status = 1;
    }
    return status;
}
