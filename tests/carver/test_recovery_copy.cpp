#include <gtest/gtest.h>

#include "recovery.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

test::Bytes pattern_bytes(std::size_t n) {
    test::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    return b;
}

CarvedItemRecord record_at(const std::string& source, std::int64_t id, std::uint64_t offset,
                           std::uint64_t size, const std::string& ext = ".mp4") {
    return CarvedVideoItem(id, ext, offset, size, source).to_dict();
}

}  // namespace

TEST(RecoveryCopy, FileNames) {
    EXPECT_EQ(recovered_file_name(record_at("x", 3, 1048576, 1)), "recuperado_video_3_0x0000100000.mp4");
    EXPECT_EQ(recovered_file_name(record_at("x", 12, 1099511627776ULL, 1, ".ts")),
              "recuperado_video_12_0x10000000000.ts");
}

TEST(RecoveryCopy, CopiesTheRangeOrUpToTheEnd) {
    TempDir dir;
    const test::Bytes source = pattern_bytes(3 * 1048576 + 777);
    write_file(dir.file("src.img"), source);
    struct Case {
        std::uint64_t offset, size, expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {10, 5, 5},
        {1000, 2 * 1048576 + 3, 2 * 1048576 + 3},   // several blocks, last one short
        {1048576, 15728640, 2 * 1048576 + 777},     // ends early at the source's end
        {source.size(), 100, 0},                    // ends at once
        {source.size() + 5000, 100, 0},
    };
    for (const Case& c : cases) {
        const auto out = dir.path() / "out.bin";
        std::vector<std::uint64_t> reports;
        const auto written = copy_item_to_file(record_at(dir.file("src.img"), 1, c.offset, c.size), out,
                                               [&](std::uint64_t n) { reports.push_back(n); });
        EXPECT_EQ(written, c.expected) << c.offset;
        const test::Bytes got = read_file(out.string());
        ASSERT_EQ(got.size(), c.expected);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin() + std::ptrdiff_t(std::min<std::uint64_t>(c.offset, source.size()))));
        for (std::size_t i = 0; i < reports.size(); ++i)
            EXPECT_LE(reports[i] - (i ? reports[i - 1] : 0), kRecoveryBlock);
    }
}

TEST(RecoveryCopy, OverwritesAndFailsOnAMissingSource) {
    TempDir dir;
    write_file(dir.file("src.img"), pattern_bytes(100));
    write_file(dir.file("out.bin"), filled(5000, 1));
    EXPECT_EQ(copy_item_to_file(record_at(dir.file("src.img"), 1, 0, 10), dir.path() / "out.bin"), 10u);
    EXPECT_EQ(read_file(dir.file("out.bin")).size(), 10u);
    EXPECT_THROW(copy_item_to_file(record_at(dir.file("gone.img"), 1, 0, 10), dir.path() / "o2.bin"),
                 std::system_error);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "o2.bin"));
}
