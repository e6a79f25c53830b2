/*
 * Builds the expected demo disk image by hand and compares the generator's file with it byte for
 * byte, then checks how the requested size in MiB affects the file's length and that a path it
 * cannot write to throws.
 */
#include <gtest/gtest.h>

#include "demo_generator.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

TEST(DemoImage, LayoutOfTheDefaultImage) {
    TempDir dir;
    const std::string path = dir.file("demo.img");
    EXPECT_EQ(DemoDiskGenerator::create_sample_disk_image(path), path);
    const test::Bytes image = read_file(path);
    ASSERT_EQ(image.size(), 15728640u);

    // The 0x90 fill goes in first because each put overwrites it; whatever no header covers must
    // still be fill.
    test::Bytes expected = filled(15728640, 0x90);
    put(expected, 0x100000,
        cat({be32(24), ascii("ftypmp42"), be32(0), be32(24), ascii("mdat"), filled(4096, 0)}));
    put(expected, 0x300000,
        cat({ascii("RIFF"), le32(15728640), ascii("AVI LIST"), filled(4096, 0)}));
    put(expected, 0x500000,
        cat({{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42,
              0xF2, 0x81, 0x04},
             filled(4096, 0)}));
    put(expected, 0x700000,
        cat({{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
              0xCE, 0x6C},
             le64(5000),
             filled(4096, 0)}));
    put(expected, 0x900000, cat({ascii("FLV\x01\x05"), be32(9), filled(4100, 0)}));
    // Each packet is 4 + 184 = 188 bytes, so the tenth ends at 0xB00000 + 1880 = 11536216.
    for (int i = 0; i < 10; ++i)
        put(expected, 0xB00000 + 188 * i, cat({{0x47, 0x40, 0x00, 0x10}, filled(184, 0xFF)}));
    EXPECT_TRUE(image == expected);
    // 0x47 is also the letter G, so this count shows that neither the fill nor another header adds
    // a stray sync byte.
    std::size_t sync = 0;
    for (std::uint8_t b : image)
        sync += b == 0x47;
    EXPECT_EQ(sync, 10u);

    // Written again over itself: the same file.
    DemoDiskGenerator::create_sample_disk_image(path);
    EXPECT_TRUE(read_file(path) == expected);
}

TEST(DemoImage, SizesBelowTheHeadersExtendTheFile) {
    TempDir dir;
    struct Case {
        int size_mb;
        std::size_t length;
    };
    // 11 MiB is 11534336 bytes, 1880 short of the last packet's end, so 11 and below all give
    // 11536216; from 12 on the requested size decides.
    for (const Case c : {Case{11, 11536216}, Case{2, 11536216}, Case{0, 11536216},
                         Case{12, 12582912}, Case{20, 20971520}}) {
        const std::string path = dir.file("d" + std::to_string(c.size_mb) + ".img");
        DemoDiskGenerator::create_sample_disk_image(path, c.size_mb);
        const test::Bytes image = read_file(path);
        EXPECT_EQ(image.size(), c.length) << c.size_mb;
        if (c.size_mb == 2) {
            EXPECT_EQ(image[2 * 1048576 - 1], 0x90);
            EXPECT_EQ(image[2 * 1048576], 0x00); // the gap before a header past the fill
            EXPECT_EQ(image[0x300000], 'R');
        }
    }
}

TEST(DemoImage, UnwritablePathFails) {
    TempDir dir;
    // The parent folders do not exist, and the generator must report that instead of creating
    // them.
    EXPECT_THROW(DemoDiskGenerator::create_sample_disk_image(dir.file("no/such/folder/x.img")),
                 std::system_error);
}
