#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "carver/io/sector_reader.h"
#include "carver/platform/process.h"
#include "carver/scan/size_estimation.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

// A raw volume as Windows presents it: every request must start on a sector boundary and
// cover whole sectors, or it fails. Every request is recorded.
struct VolumeLog {
    std::vector<std::pair<std::uint64_t, std::size_t>> reads; // (offset, length)
    int refused = 0;
};

class StrictVolume final : public platform::RawDevice {
public:
    StrictVolume(test::Bytes data, std::shared_ptr<VolumeLog> log, std::size_t sector = 512)
        : data_(std::move(data)), log_(std::move(log)), sector_(sector) {}
    bool seek(std::uint64_t offset) override {
        if (offset % sector_ != 0) {
            ++log_->refused;
            return false;
        }
        pos_ = offset;
        return true;
    }
    std::int64_t read(void* buffer, std::size_t size) override {
        if (size % sector_ != 0) {
            ++log_->refused;
            return -1;
        }
        log_->reads.emplace_back(pos_, size);
        if (pos_ >= data_.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(size, data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<std::int64_t>(n);
    }

private:
    test::Bytes data_;
    std::shared_ptr<VolumeLog> log_;
    std::size_t sector_;
    std::uint64_t pos_ = 0;
};

test::Bytes counting_bytes(std::size_t n) {
    test::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    return b;
}

struct RawFixture {
    test::Bytes data;
    std::shared_ptr<VolumeLog> log = std::make_shared<VolumeLog>();
    SectorAlignedReader reader;
    explicit RawFixture(std::size_t size)
        : data(counting_bytes(size)),
          reader("\\\\.\\Z:", std::make_unique<StrictVolume>(data, log)) {}
};

} // namespace

TEST(RawReader, AsksOnlyForWholeSectorsAndCutsTheBytesOut) {
    struct Case {
        std::uint64_t pos;
        std::int64_t size;
        std::uint64_t request_at;
        std::size_t request_len;
    };
    const Case cases[] = {
        {1000, 8, 512, 512},  {510, 4, 0, 1024}, {2031616, 2097152, 2031616, 2097152},
        {512, 512, 512, 512}, {0, 1, 0, 512},    {4095, 2, 3584, 1024},
    };
    RawFixture f(8 * 1024 * 1024);
    for (const Case& c : cases) {
        f.log->reads.clear();
        f.reader.seek(static_cast<std::int64_t>(c.pos));
        const test::Bytes got = f.reader.read(c.size);
        ASSERT_EQ(f.log->reads.size(), 1u) << c.pos;
        EXPECT_EQ(f.log->reads[0], std::make_pair(c.request_at, c.request_len)) << c.pos;
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.size));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), f.data.begin() + std::ptrdiff_t(c.pos)));
        EXPECT_EQ(f.reader.tell(), c.pos + std::uint64_t(c.size));
    }
    EXPECT_EQ(f.log->refused, 0);
    EXPECT_TRUE(f.reader.is_raw);
}

TEST(RawReader, EndOfVolumeAndUnboundedRead) {
    RawFixture f(12 * 1024 * 1024 + 100);
    // -1 is capped at 10 MiB.
    EXPECT_EQ(f.reader.read(-1).size(), 10485760u);
    EXPECT_EQ(f.reader.tell(), 10485760u);
    // A read that runs into the end returns what is there.
    f.reader.seek(static_cast<std::int64_t>(f.data.size() - 10));
    EXPECT_EQ(f.reader.read(64).size(), 10u);
    EXPECT_EQ(f.reader.tell(), f.data.size());
    // At and past the end: empty, position unchanged.
    EXPECT_TRUE(f.reader.read(8).empty());
    EXPECT_EQ(f.reader.tell(), f.data.size());
    f.reader.seek(static_cast<std::int64_t>(f.data.size() + 5000));
    EXPECT_TRUE(f.reader.read(8).empty());
    EXPECT_EQ(f.reader.tell(), f.data.size() + 5000);
    EXPECT_EQ(f.log->refused, 0);
}

TEST(RawReader, FailedRequestIsAnEmptyResult) {
    class Failing final : public platform::RawDevice {
    public:
        bool seek(std::uint64_t) override { return true; }
        std::int64_t read(void*, std::size_t) override { return -1; }
    };
    SectorAlignedReader reader("\\\\.\\Q:", std::make_unique<Failing>());
    reader.seek(4096);
    EXPECT_TRUE(reader.read(100).empty());
    EXPECT_EQ(reader.tell(), 4096u);
}

TEST(ReaderSeek, RulesOfBothModes) {
    TempDir dir;
    const std::string path = dir.file("4k.img");
    write_file(path, counting_bytes(4096));
    SectorAlignedReader plain(path);
    RawFixture raw(4096);
    struct Step {
        std::int64_t offset;
        int whence;
        std::uint64_t plain_pos;
        std::uint64_t raw_pos;
    };
    const Step steps[] = {
        {-10, 0, 0, 0},        {5, 0, 5, 5},         {-10, 1, 0, 0},
        {1000, 0, 1000, 1000}, {-100, 2, 3996, 900}, {7, 9, 3996, 900},
        {10, 2, 4106, 910},    {0, 0, 0, 0},         {-1, 2, 4095, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(plain.seek(s.offset, s.whence), s.plain_pos) << s.offset << "," << s.whence;
        EXPECT_EQ(raw.reader.seek(s.offset, s.whence), s.raw_pos) << s.offset << "," << s.whence;
    }
    // Past the end: accepted, and a read there is empty.
    plain.seek(10000);
    EXPECT_TRUE(plain.read(16).empty());
    plain.seek(4090);
    EXPECT_EQ(plain.read(100).size(), 6u);
    EXPECT_EQ(plain.tell(), 4096u);
    plain.seek(0);
    EXPECT_EQ(plain.read().size(), 4096u);
    EXPECT_FALSE(plain.is_raw);
}

// Offsets at and past the largest one a file can have, as a region or an item may name them:
// the position is the offset itself (never wrapped to a negative one, nor clamped to 0), and
// a read there gives nothing, in both modes; a relative seek saturates.
TEST(ReaderSeek, FarOffsetsReadNothingAndNeverWrap) {
    TempDir dir;
    const std::string path = dir.file("4k.img");
    write_file(path, counting_bytes(4096));
    SectorAlignedReader plain(path);
    RawFixture raw(4096);
    for (SectorAlignedReader* reader : {&plain, &raw.reader}) {
        SCOPED_TRACE(reader->is_raw ? "raw" : "plain");
        for (const std::uint64_t far :
             {std::uint64_t(INT64_MAX), std::uint64_t(INT64_MAX) + 1, UINT64_MAX - 1, UINT64_MAX}) {
            SCOPED_TRACE(far);
            EXPECT_EQ(reader->seek_to(far), far);
            EXPECT_TRUE(reader->read(16).empty());
            EXPECT_EQ(reader->tell(), far);
            const std::uint64_t ahead = std::uint64_t(INT64_MAX);
            EXPECT_EQ(reader->seek(INT64_MAX, 1),
                      far > UINT64_MAX - ahead ? UINT64_MAX : far + ahead);
            EXPECT_TRUE(reader->read(16).empty());
        }
        reader->seek_to(4090);
        const Bytes tail = reader->read(100);
        EXPECT_EQ(tail, Bytes(raw.data.end() - 6, raw.data.end()));
    }
}

TEST(ReaderOpen, PathCleaningAndModes) {
    struct Case {
        std::string path;
        bool drive;
    };
    const Case cases[] = {{"c:", true}, {"C:", true}, {"c:\\", true}, {"C:/\\//", true},
                          {"C", false}, {"/", false}, {"ab:", false}, {"\\\\.\\C:", false}};
    for (const Case& c : cases)
        EXPECT_EQ(is_drive_path(c.path), c.drive) << c.path;
    EXPECT_EQ(clean_source_path("c:\\//"), "C:");
    EXPECT_TRUE(starts_with_device_prefix("\\\\.\\PhysicalDrive0"));
    EXPECT_FALSE(starts_with_device_prefix("\\\\?\\C:"));

    if constexpr (!platform::kIsWindows) {
        // Elsewhere a drive letter is a plain file name, never raw.
        TempDir dir;
        std::filesystem::current_path(dir.path());
        write_file(dir.file("c:"), test::Bytes(10, 1));
        SectorAlignedReader reader("c:");
        EXPECT_TRUE(reader.is_drive);
        EXPECT_FALSE(reader.is_raw);
        EXPECT_EQ(reader.read_path, "c:");
        std::filesystem::current_path(platform::temp_directory());
    }
}

TEST(ReaderOpen, FailuresReachTheCreator) {
    TempDir dir;
    try {
        SectorAlignedReader reader(dir.file("missing.img"));
        FAIL() << "opened a missing file";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
    try {
        SectorAlignedReader reader(dir.path().string());
        FAIL() << "opened a directory";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}

TEST(ReaderOpen, CloseTwiceAndReadAfterClose) {
    TempDir dir;
    write_file(dir.file("a.img"), test::Bytes(100, 3));
    SectorAlignedReader reader(dir.file("a.img"));
    reader.close();
    reader.close();
    EXPECT_THROW(reader.read(4), std::system_error);
}

#include <atomic>
#include <set>

#include "bad_sector_volume.h"

// Unreadable sectors on a raw volume: the request that fails is read again sector by sector,
// the unreadable ones read as zeros (every other byte stays where it is), and each run is
// remembered, adjacent runs merged. The volume's end is its length, not the first failure.
TEST(RawReaderBadSectors, UnreadableSectorsReadAsZerosAndAreRemembered) {
    using Run = SectorAlignedReader::ByteRun;
    struct Case {
        const char* name;
        std::size_t sector;
        std::set<std::uint64_t> bad;                                // sector numbers
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reads; // (offset, size)
        std::vector<Run> runs;
    };
    const std::size_t chunk = 2097152, step = 2031616;
    const Case cases[] = {
        {"the first sector, 512", 512, {0}, {{0, chunk}}, {{0, 512}}},
        {"the first sector, 4096", 4096, {0}, {{0, chunk}}, {{0, 4096}}},
        // Sectors 511 and 512 of 4,096 bytes: [2,093,056, 2,101,248), across the end of the
        // first chunk and inside the second one's overlap; met by both, counted once.
        {"a run across a chunk edge",
         4096,
         {511, 512},
         {{0, chunk}, {step, chunk}},
         {{2093056, 8192}}},
        {"adjacent and separate runs", 512, {3, 4, 5, 9}, {{0, 8192}}, {{1536, 1536}, {4608, 512}}},
        {"a read inside one bad sector", 512, {2}, {{1030, 10}}, {{1024, 512}}},
        {"the last sector", 512, {8191}, {{4190000, 100000}}, {{4193792, 512}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Bytes data = counting_bytes(4 * 1048576);
        const test::Bytes model = readable_model(data, c.bad, c.sector);
        auto misaligned = std::make_shared<std::atomic<int>>(0);
        SectorAlignedReader reader("\\\\.\\Z:",
                                   std::make_unique<BadSectorVolume>(
                                       data, c.bad, BadSectorVolume::Shape{c.sector}, misaligned));
        EXPECT_EQ(reader.sector_size, int(c.sector)); // the volume's own
        for (const auto& [at, size] : c.reads) {
            reader.seek(std::int64_t(at));
            const test::Bytes got = reader.read(std::int64_t(size));
            const std::size_t expected = std::min<std::size_t>(size, data.size() - at);
            ASSERT_EQ(got.size(), expected);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + std::ptrdiff_t(at)));
            EXPECT_EQ(reader.tell(), at + expected);
        }
        EXPECT_EQ(reader.unreadable_runs(), c.runs);
        std::uint64_t total = 0;
        for (const Run& r : c.runs)
            total += r.length;
        EXPECT_EQ(reader.unreadable_bytes(), total);
        EXPECT_TRUE(reader.read_failed());
        EXPECT_EQ(*misaligned, 0);
        // At the end of the volume: empty, and no failure.
        reader.seek(std::int64_t(data.size()));
        EXPECT_TRUE(reader.read(10).empty());
    }
}

// Every sector unreadable: the read still returns zeros up to the end, all counted; a
// volume that tells no length takes failures after its last readable sector for its end.
TEST(RawReaderBadSectors, AllUnreadableAndAVolumeWithoutALength) {
    const test::Bytes data = counting_bytes(64 * 512);
    std::set<std::uint64_t> all;
    for (std::uint64_t s = 0; s < 64; ++s)
        all.insert(s);
    {
        SectorAlignedReader reader(
            "\\\\.\\Z:", std::make_unique<BadSectorVolume>(data, all, BadSectorVolume::Shape{}));
        EXPECT_EQ(reader.read(100000), test::Bytes(data.size(), 0));
        EXPECT_EQ(reader.unreadable_bytes(), data.size());
    }
    {
        // Sectors 10 and 60 to 63 fail: 10 lies before readable ones, the others end it.
        SectorAlignedReader reader(
            "\\\\.\\Z:",
            std::make_unique<BadSectorVolume>(data, std::set<std::uint64_t>{10, 60, 61, 62, 63},
                                              BadSectorVolume::Shape{512, false, false}));
        EXPECT_EQ(reader.sector_size, 512);
        const test::Bytes got = reader.read(100000);
        ASSERT_EQ(got.size(), 60u * 512);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), readable_model(data, {10}, 512).begin()));
        EXPECT_EQ(reader.unreadable_runs(),
                  (std::vector<SectorAlignedReader::ByteRun>{{5120, 512}}));
        EXPECT_TRUE(reader.read(10).empty());
    }
}

TEST(RawReader, EstimateFromAChunkReadsOnlyPastItsEndInWholeSectors) {
    // An MP4 whose second box header lies past the chunk's end, which stops mid-sector: the
    // first box is read from the chunk, the second through the volume in whole sectors.
    test::Bytes data = counting_bytes(8192);
    put(data, 100, cat({be32(1000), ascii("ftyp")}));
    put(data, 1100, cat({be32(600000), ascii("moov")}));
    auto log = std::make_shared<VolumeLog>();
    SectorAlignedReader reader("\\\\.\\F:", std::make_unique<StrictVolume>(data, log));
    const std::span<const std::uint8_t> chunk(data.data(), 1103);
    EXPECT_EQ(estimate_mp4_size(EstimateSource(reader, chunk, 0), 100), 601000u);
    EXPECT_EQ(log->refused, 0);
    ASSERT_EQ(log->reads.size(), 1u);
    EXPECT_EQ(log->reads[0], (std::pair<std::uint64_t, std::size_t>(1024, 512)));
    // Wholly inside the chunk, nothing is read (an AVI size field at 100: be32(1000) read
    // little-endian).
    log->reads.clear();
    EXPECT_EQ(estimate_avi_size(EstimateSource(reader, chunk, 0), 96), 0xE8030000u + 8);
    EXPECT_TRUE(log->reads.empty());
}

// A run stream read through a reader: positions are the stream's, bytes the source's; the
// runs may lie in any order, and reading stops at the stream's or the source's end.
TEST(StreamReader, ReadsTheRunsAsOneStream) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(10000);
    write_file(dir.file("s.img"), source);
    const std::vector<ByteRun> runs = {{5000, 100}, {0, 0}, {10, 50}, {9990, 40}};
    auto stream = std::make_shared<RunStream>(runs);
    EXPECT_EQ(stream->size(), 190u);
    EXPECT_EQ(stream->runs().size(), 3u);
    EXPECT_EQ(stream->source_offset(0), 5000u);
    EXPECT_EQ(stream->source_offset(120), 30u);
    EXPECT_EQ(stream->source_runs(90, 70),
              (std::vector<ByteRun>{{5090, 10}, {10, 50}, {9990, 10}}));
    EXPECT_EQ(RunStream({{0, 10}, {10, 5}}).source_runs(0, 100), (std::vector<ByteRun>{{0, 15}}));

    SectorAlignedReader reader(dir.file("s.img"));
    reader.read_through(stream);
    EXPECT_EQ(reader.seek(95), 95u);
    const Bytes got = reader.read(20);
    test::Bytes expected(source.begin() + 5095, source.begin() + 5100);
    expected.insert(expected.end(), source.begin() + 10, source.begin() + 25);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(reader.tell(), 115u);
    EXPECT_EQ(reader.seek(-35, 2), 155u);
    EXPECT_EQ(reader.read().size(), 5u); // the last run is cut by the source's end at 10,000
    EXPECT_EQ(reader.seek(-1000, 1), 0u);
    EXPECT_EQ(reader.read(1000).size(), 160u);
}
