// Search speed alone, without reading or reporting: the first 256 MiB of each image are held
// in memory and searched chunk by chunk with all nine formats, by the scan's search and by the
// straightforward reference search. Prints MB/s of each and checks that both found the same.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "chunk_search.h"
#include "sector_reader.h"

using namespace reelsift;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_chunk_search IMAGE...\n");
        return 2;
    }
    const auto keys = VIDEO_SIGNATURES.sorted_keys();
    std::printf("%-40s %10s %14s %14s %10s\n", "image", "MiB", "fast MB/s", "reference MB/s",
                "hits");
    for (int a = 1; a < argc; ++a) {
        SectorAlignedReader reader(argv[a]);
        std::vector<std::vector<std::uint8_t>> chunks;
        for (int i = 0; i < 128; ++i) {
            std::vector<std::uint8_t> chunk(2097152);
            chunk.resize(reader.read_into(chunk.data(), chunk.size()));
            if (chunk.empty())
                break;
            chunks.push_back(std::move(chunk));
        }
        auto run = [&](auto search, std::size_t& hits) {
            FoundOffsets found;
            hits = 0;
            const auto t0 = Clock::now();
            std::uint64_t offset = 0;
            for (const auto& chunk : chunks) {
                search(std::span<const std::uint8_t>(chunk), offset, keys, found,
                       [&](const ChunkHit&) { ++hits; });
                offset += chunk.size();
            }
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        std::size_t fast_hits = 0, ref_hits = 0;
        const double fast = run(search_chunk, fast_hits);
        const double ref = run(search_chunk_reference, ref_hits);
        const double mib = chunks.size() * 2.0;
        std::printf("%-40s %10.0f %14.1f %14.1f %10zu%s\n", argv[a], mib, mib / fast, mib / ref,
                    fast_hits, fast_hits == ref_hits ? "" : "  MISMATCH");
    }
    return 0;
}
