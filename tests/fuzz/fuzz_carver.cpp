// libFuzzer harness over the parts of the engine that read untrusted bytes: the chunk search
// on every kernel the processor runs, in both size modes (checked against the reference
// search), the size estimators and every structure walk (over the raw-mode reader, so its
// sector arithmetic is exercised too). Any crash, sanitizer report, disagreement between the
// searches, or a walk that reads or reports past the source's end stops the fuzzer. The raw
// reader over a volume with unreadable sectors is checked against a byte model as well. The
// exact-size step of a scan runs over every input within a time bound: its walks and its
// searches for continuations must stay linear in the bytes they cover, whatever chains of
// headers the input holds. Every unit chain is also followed on its own, within a small budget.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "bad_sector_volume.h"
#include "carver/formats/registry.h"
#include "carver/io/sector_reader.h"
#include "carver/io/walk_reader.h"
#include "carver/scan/exact_sizes.h"
#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "carver/search/chunk_search.h"

namespace {

using namespace reelsift;

class MemoryVolume final : public platform::RawDevice {
public:
    MemoryVolume(const std::uint8_t* data, std::size_t size) : data_(data, data + size) {}
    bool seek(std::uint64_t offset) override {
        if (offset % 512 != 0)
            std::abort(); // a raw volume refuses unaligned requests
        pos_ = offset;
        return true;
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        if (size % 512 != 0)
            std::abort();
        if (pos_ >= data_.size())
            return 0;
        const std::size_t n = std::min(size, data_.size() - static_cast<std::size_t>(pos_));
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    std::vector<std::uint8_t> data_;
    std::uint64_t pos_ = 0;
};

struct Hit {
    std::string ext;
    std::uint64_t start;
    bool operator==(const Hit&) const = default;
};

template <class Search>
std::vector<Hit> hits(Search search, std::span<const std::uint8_t> chunk, std::uint64_t offset,
                      const std::vector<std::string>& keys) {
    std::vector<Hit> out;
    FoundOffsets found;
    search(chunk, offset, keys, found, [&](const ChunkHit& h) {
        out.push_back({std::string(h.ext), h.file_start});
    });
    return out;
}

// Raw reads from a volume with unreadable sectors, checked against a byte model: every read
// returns the volume's bytes with zeros in the unreadable sectors, up to the volume's end, and
// the reader remembers exactly the unreadable sectors that its requests covered, merged. The
// input's first bytes choose the sector size and the bad sectors, the rest the reads.
void check_reads_with_bad_sectors(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return;
    const std::size_t sector = (data[0] & 1) ? 4096 : 512;
    const std::size_t volume_size = std::size_t(data[1]) * 97 + (size * 7); // any length
    std::vector<std::uint8_t> volume(volume_size);
    for (std::size_t i = 0; i < volume_size; ++i)
        volume[i] = data[i % size] ^ static_cast<std::uint8_t>(i >> 8);
    const std::uint64_t sectors = (volume_size + sector - 1) / sector;
    std::set<std::uint64_t> bad;
    for (std::size_t i = 2; i < std::min<std::size_t>(size, 10) && sectors > 0; ++i)
        if (data[i] & 0x80)
            bad.insert(data[i] % sectors);
    const std::vector<std::uint8_t> model = test::readable_model(volume, bad, sector);
    auto misaligned = std::make_shared<std::atomic<int>>(0);
    SectorAlignedReader reader("\\\\.\\F:",
                               std::make_unique<test::BadSectorVolume>(
                                   volume, bad, test::BadSectorVolume::Shape{sector}, misaligned));
    if (reader.sector_size != int(sector))
        std::abort();
    std::set<std::uint64_t> covered; // bad sectors inside some request's span
    for (std::size_t i = 10; i + 3 < size; i += 4) {
        const std::uint64_t pos =
            (std::uint64_t(data[i]) << 8 | data[i + 1]) * 61 % (volume_size + 700);
        const std::size_t want = (std::size_t(data[i + 2]) << 8 | data[i + 3]) % 20000;
        reader.seek(std::int64_t(pos));
        const std::vector<std::uint8_t> got = reader.read(std::int64_t(want));
        const std::size_t expected =
            pos >= volume_size ? 0 : std::min<std::size_t>(want, volume_size - pos);
        if (got.size() != expected || !std::equal(got.begin(), got.end(), model.begin() + pos))
            std::abort();
        if (reader.tell() != pos + expected)
            std::abort();
        if (expected > 0)
            for (std::uint64_t s = pos / sector; s * sector < pos + expected; ++s)
                if (bad.count(s))
                    covered.insert(s);
    }
    // The remembered runs are the covered bad sectors, merged, clipped to the volume's end.
    std::vector<SectorAlignedReader::ByteRun> runs;
    for (const std::uint64_t s : covered) {
        const std::uint64_t from = s * sector;
        const std::uint64_t to = std::min<std::uint64_t>(from + sector, volume_size);
        if (!runs.empty() && runs.back().offset + runs.back().length == from)
            runs.back().length += to - from;
        else
            runs.push_back({from, to - from});
    }
    if (reader.unreadable_runs() != runs || *misaligned != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> chunk(data, size);
    const std::uint64_t offset = size > 0 ? data[0] % 8 : 0; // near 0: negative file starts
    static const std::vector<SearchKernel> kernels = supported_search_kernels();
    for (const auto& keys : {video_signatures().sorted_keys(), video_signatures().keys()}) {
        const auto reference = hits(search_chunk_reference, chunk, offset, keys);
        for (SearchKernel kernel : kernels)
            if (hits(
                    [kernel](std::span<const std::uint8_t> c, std::uint64_t o,
                             const std::vector<std::string>& k, FoundOffsets& f,
                             const std::function<void(const ChunkHit&)>& sink) {
                        search_chunk_with(kernel, c, o, k, f, sink);
                    },
                    chunk, offset, keys) != reference)
                std::abort();
        if (hits(search_chunk_exact, chunk, offset, keys) !=
            hits(search_chunk_reference_exact, chunk, offset, keys))
            std::abort();
    }

    check_reads_with_bad_sectors(data, size);

    SectorAlignedReader reader("\\\\.\\F:", std::make_unique<MemoryVolume>(data, size));
    for (std::uint64_t start : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(size / 2),
                                std::uint64_t(size > 8 ? size - 8 : 0)})
        for (const char* ext : {".avi", ".mp4", ".wmv", ".flv", ".ts"})
            (void)estimate_generic_size(reader, start, ext);

    // Each walk from each place a hit could stand, with the source's end known and learnt.
    for (const bool size_known : {true, false}) {
        WalkReader walker(reader, size_known ? std::optional<std::uint64_t>(size) : std::nullopt);
        for (std::size_t start = 0; start < size && start < 64; ++start)
            for (const auto& slot : video_signatures()) {
                const WalkResult r = walk_structure(walker, start, slot.key);
                if (walker.furthest() > size || (r.end != WalkResult::End::none &&
                                                 (r.start > start || r.start + r.size > size)))
                    std::abort();
            }
    }

    // The exact-size step over the input as one chunk, as a scan runs it. Far below the bound
    // even under the sanitizers (a 64 KiB input takes milliseconds); a walk that covers the
    // same bytes again for every header inside them does not stay below it.
    {
        const auto t0 = std::chrono::steady_clock::now();
        ExactSizes exact(reader, size);
        FoundOffsets found;
        std::uint64_t items = 0;
        exact.add_chunk(chunk, 0, video_signatures().sorted_keys(), found,
                        [&](const ChunkHit&, const ExactItem& item) {
                            if (item.runs.empty() && item.start + item.size > size)
                                std::abort();
                            std::uint64_t total = 0;
                            for (const ByteRun& run : item.runs) {
                                if (run.offset > size || run.length > size - run.offset)
                                    std::abort();
                                total += run.length;
                            }
                            if (!item.runs.empty() && total != item.size)
                                std::abort();
                            ++items;
                        });
        exact.forget_before(size);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The same bound as work, which no busy machine moves: the bytes the walks read, each
        // time they read them, against a few passes over the input and a little per item.
        const std::uint64_t work_bound = 16 * std::uint64_t(size) + 4096 * (items + found.size());
        if (seconds > 2.0 + double(size) / 65536.0 || exact.walked_bytes() > work_bound) {
            std::fprintf(stderr, "exact sizes took %.2f s and read %llu bytes over %zu\n", seconds,
                         static_cast<unsigned long long>(exact.walked_bytes()), size);
            std::abort();
        }
    }
    // Each unit chain followed, with its search for continuations, from the first places:
    // runs inside the source whose lengths make the size, within a bounded search.
    {
        WalkReader walker(reader, size);
        const ClaimedRange nothing = [](std::uint64_t, std::uint64_t) { return false; };
        for (std::size_t start = 0; start < size && start < 16; ++start)
            for (const auto& slot : video_signatures()) {
                const WalkResult walk = exact_extent(walker, start, slot.key);
                ReassemblyBudget budget{4096};
                ReassemblyLimits limits;
                limits.max_pieces = 64;
                const FollowedItem f = follow_item(walker, slot.key, walk, nothing, limits, budget);
                std::uint64_t total = 0;
                for (const ByteRun& run : f.runs) {
                    if (run.offset > size || run.length > size - run.offset)
                        std::abort();
                    total += run.length;
                }
                if (total != f.size || walker.furthest() > size ||
                    (f.outcome != FollowedItem::Outcome::none && f.runs.empty() && f.size > 0))
                    std::abort();
            }
    }
    return 0;
}
