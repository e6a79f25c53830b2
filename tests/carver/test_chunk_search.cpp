#include <gtest/gtest.h>

#include <random>

#include "chunk_search.h"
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

} // namespace

// The scan's one-pass search must give exactly what one substring search per pattern gives:
// the same hits, in the same order, with the same de-duplication.
TEST(ChunkSearch, SameHitsAsTheReferenceSearch) {
    std::mt19937_64 rng(20261220);
    std::vector<std::string> patterns;
    for (const auto& slot : VIDEO_SIGNATURES)
        for (const auto& p : slot.entry.header_patterns)
            patterns.push_back(p);
    const std::vector<std::vector<std::string>> orders = {VIDEO_SIGNATURES.sorted_keys(),
                                                          VIDEO_SIGNATURES.keys(),
                                                          {".ts", ".avi"},
                                                          {".mov", ".mp4", ".webm"},
                                                          {}};
    for (int round = 0; round < 300; ++round) {
        // Sizes around the sixteen-byte steps and the end of the chunk matter most.
        const std::size_t size = round % 3 == 0 ? rng() % 64 : 100 + rng() % 20000;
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
            FoundOffsets found_fast, found_ref;
            if (round % 4 == 0 && size > 10)
                found_fast.insert(offset + 6), found_ref.insert(offset + 6);
            const auto fast = run(search_chunk, chunk, offset, keys, found_fast);
            const auto ref = run(search_chunk_reference, chunk, offset, keys, found_ref);
            ASSERT_EQ(fast, ref) << "round " << round << " size " << size;
            ASSERT_EQ(found_fast, found_ref);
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
    FoundOffsets found;
    const auto hits = run(search_chunk, chunk, 1000, {".mov", ".mpg"}, found);
    EXPECT_EQ(hits, (std::vector<Found>{{".mov", 1032, 36}, {".mpg", 1020, 20}}));
}
