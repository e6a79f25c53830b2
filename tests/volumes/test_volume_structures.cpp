// The readers on small hand-made structures: the decoding rules, and damaged or hostile
// structures, which must give a damage text (or be skipped) and never a crash, a hang or a
// read past the source.
#include <gtest/gtest.h>

#include "volumes/disk_map.h"
#include "volumes/ntfs.h"
#include "volumes/partitions.h"

namespace {

using namespace reelsift::volumes;

TEST(Crc32, IsTheIeeeSum) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

} // namespace
