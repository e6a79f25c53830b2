#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

#include "carver/formats/registry.h"
#include "carver/search/chunk_search.h"
#include "test_support.h"

using namespace reelsift;

namespace {

struct Found {
    std::string ext;
    std::uint64_t start;
    std::size_t match;
    bool operator==(const Found&) const = default;
};

template <class Search>
std::vector<Found> run(Search search, const test::Bytes& chunk, std::uint64_t offset,
                       const std::vector<std::string>& keys, FoundOffsets& found) {
    std::vector<Found> out;
    search(std::span<const std::uint8_t>(chunk), offset, keys, found, [&](const ChunkHit& h) {
        out.push_back({std::string(h.ext), h.file_start, h.match_pos});
    });
    return out;
}

// The one-pass search on one kernel, in the shape of the other searches.
auto on_kernel(SearchKernel kernel) {
    return [kernel](std::span<const std::uint8_t> chunk, std::uint64_t offset,
                    const std::vector<std::string>& keys, FoundOffsets& found,
                    const std::function<void(const ChunkHit&)>& sink) {
        search_chunk_with(kernel, chunk, offset, keys, found, sink);
    };
}

} // namespace

TEST(ChunkSearch, TheScanUsesTheWidestKernelOfTheProcessor) {
    const auto kernels = supported_search_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), SearchKernel::portable);
    EXPECT_EQ(best_search_kernel(), kernels.back());
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_NE(std::find(kernels.begin(), kernels.end(), SearchKernel::sse2), kernels.end());
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(_M_X64))
    EXPECT_EQ(best_search_kernel() == SearchKernel::avx2, bool(__builtin_cpu_supports("avx2")));
    EXPECT_EQ(std::find(kernels.begin(), kernels.end(), SearchKernel::ssse3) != kernels.end(),
              bool(__builtin_cpu_supports("ssse3")));
#endif
}

// The scan's one-pass search must give exactly what one substring search per pattern gives,
// on every kernel: the same hits, in the same order, with the same de-duplication.
TEST(ChunkSearch, SameHitsAsTheReferenceSearch) {
    std::mt19937_64 rng(20261220);
    std::vector<std::string> patterns;
    for (const auto& slot : video_signatures())
        for (const auto& p : slot.entry.header_patterns)
            patterns.push_back(p);
    const std::vector<std::vector<std::string>> orders = {video_signatures().sorted_keys(),
                                                          video_signatures().keys(),
                                                          {".ts", ".avi"},
                                                          {".mov", ".mp4", ".webm"},
                                                          {}};
    for (int round = 0; round < 300; ++round) {
        // Sizes around the filters' 16- and 64-byte steps and the end of the chunk matter most.
        const std::size_t size = round % 3 == 0 ? rng() % 100 : 100 + rng() % 20000;
        test::Bytes chunk(size);
        const int alphabet = round % 2 ? 256 : 4; // few symbols: many near-misses and overlaps
        for (auto& b : chunk)
            b = alphabet == 256 ? std::uint8_t(rng()) : std::uint8_t("\0G\1R"[rng() % alphabet]);
        for (int k = 0; size && k < 12; ++k) {
            const std::string& p = patterns[rng() % patterns.size()];
            const std::size_t at = rng() % size;
            for (std::size_t j = 0; j < p.size() && at + j < size; ++j)
                chunk[at + j] = std::uint8_t(p[j]);
            if (rng() % 3 == 0 && at + 12 <= size)
                std::copy_n("AVI ", 4, chunk.begin() + std::ptrdiff_t(at + 8));
            if (rng() % 3 == 0)
                for (std::size_t j = at; j < size; j += 188)
                    chunk[j] = 0x47;
        }
        const std::uint64_t offset = round % 5 == 0 ? 0 : rng() % 100000;
        for (const auto& keys : orders) {
            FoundOffsets found_ref;
            if (round % 4 == 0 && size > 10)
                found_ref.insert(offset + 6);
            FoundOffsets found_before = found_ref;
            const auto ref = run(search_chunk_reference, chunk, offset, keys, found_ref);
            for (SearchKernel kernel : supported_search_kernels()) {
                FoundOffsets found_fast = found_before;
                const auto fast = run(on_kernel(kernel), chunk, offset, keys, found_fast);
                ASSERT_EQ(fast, ref)
                    << search_kernel_name(kernel) << " round " << round << " size " << size;
                ASSERT_EQ(found_fast, found_ref);
            }
        }
    }
}

TEST(ChunkSearch, PatternAtTheVeryEndAndOverlappingCandidates) {
    test::Bytes chunk(40, 0);
    std::copy_n("moov", 4, chunk.begin() + 36);
    chunk[20] = 0;
    chunk[21] = 0;
    chunk[22] = 1;
    chunk[23] = 0xBA;
    for (SearchKernel kernel : supported_search_kernels()) {
        FoundOffsets found;
        const auto hits = run(on_kernel(kernel), chunk, 1000, {".mov", ".mpg"}, found);
        EXPECT_EQ(hits, (std::vector<Found>{{".mov", 1032, 36}, {".mpg", 1020, 20}}))
            << search_kernel_name(kernel);
    }
}

// Every pattern standing at the very start and at the very end of chunks of every size up to
// a few 64-byte blocks, with sync bytes around: the filters stop short of the end by a block
// and the rest is searched without them, so each place near the end is found by one or the
// other, never both and never neither.
TEST(ChunkSearch, PatternsAtBothEndsOfEverySize) {
    std::mt19937_64 rng(7);
    std::vector<std::string> patterns;
    for (const auto& slot : video_signatures())
        for (const auto& p : slot.entry.header_patterns)
            patterns.push_back(p);
    for (std::size_t size = 1; size <= 300; ++size) {
        for (const std::string& p : patterns) {
            test::Bytes chunk(size);
            for (auto& b : chunk)
                b = rng() % 4 ? std::uint8_t(rng()) : std::uint8_t(0x47);
            const std::size_t n = std::min(p.size(), size);
            std::copy_n(p.begin(), n, chunk.begin());
            std::copy_n(p.begin(), n, chunk.end() - std::ptrdiff_t(n));
            FoundOffsets found_ref;
            const auto ref =
                run(search_chunk_reference, chunk, 4, video_signatures().sorted_keys(), found_ref);
            for (SearchKernel kernel : supported_search_kernels()) {
                FoundOffsets found;
                ASSERT_EQ(run(on_kernel(kernel), chunk, 4, video_signatures().sorted_keys(), found),
                          ref)
                    << search_kernel_name(kernel) << " size " << size << " pattern of " << p.size();
            }
        }
    }
}

// Chunks where almost every place is a candidate: far more candidates than the filter hands
// over at once, so it is called again and again from where it stopped.
TEST(ChunkSearch, DenseCandidatesOnEveryKernel) {
    const std::vector<std::string> units = {std::string(1, '\x47'), std::string("\0\0\1\xBA", 4),
                                            "ftypmoovmdatfree", std::string(7, '\0') + "G"};
    for (const std::string& unit : units) {
        test::Bytes chunk;
        while (chunk.size() < 50000)
            chunk.insert(chunk.end(), unit.begin(), unit.end());
        FoundOffsets found_ref;
        const auto ref =
            run(search_chunk_reference, chunk, 4, video_signatures().sorted_keys(), found_ref);
        ASSERT_FALSE(ref.empty());
        for (SearchKernel kernel : supported_search_kernels()) {
            FoundOffsets found;
            EXPECT_EQ(run(on_kernel(kernel), chunk, 4, video_signatures().sorted_keys(), found),
                      ref)
                << search_kernel_name(kernel) << " unit of " << unit.size();
        }
    }
}

// The found-offsets table against a standard set: random inserts of nearby and far offsets
// (and UINT64_MAX, the table's free-slot mark), growth, pruning and comparison.
TEST(FoundOffsets, BehavesAsASetOfOffsets) {
    std::mt19937_64 rng(7);
    FoundOffsets found;
    std::set<std::uint64_t> expected;
    for (int round = 0; round < 20000; ++round) {
        const std::uint64_t v = round % 997 == 0 ? UINT64_MAX
                                : round % 3 == 0 ? rng()
                                                 : rng() % 5000 * 188;
        ASSERT_EQ(found.insert(v).second, expected.insert(v).second) << v;
        ASSERT_EQ(found.size(), expected.size());
        const std::uint64_t probe = rng() % 5000 * 188;
        ASSERT_EQ(found.count(probe), expected.count(probe)) << probe;
        if (round % 5000 == 4999) {
            const std::uint64_t cut = rng() % (5000 * 188);
            EXPECT_EQ(erase_if(found, [&](std::uint64_t s) { return s < cut; }),
                      std::erase_if(expected, [&](std::uint64_t s) { return s < cut; }));
        }
    }
    std::vector<std::uint64_t> held;
    found.for_each([&](std::uint64_t v) { held.push_back(v); });
    std::sort(held.begin(), held.end());
    EXPECT_EQ(held, std::vector<std::uint64_t>(expected.begin(), expected.end()));
    FoundOffsets copy = found;
    EXPECT_EQ(copy, found);
    copy.insert(12345678901ULL);
    EXPECT_FALSE(copy == found);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_FALSE(copy.contains(UINT64_MAX));
}
