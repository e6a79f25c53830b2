#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "sector_reader.h"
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
