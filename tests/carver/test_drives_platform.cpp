#include <gtest/gtest.h>

#include "drives.h"
#include "engine.h"
#include "platform/platform.h"

using namespace reelsift;

TEST(Drives, ListBuiltFromTheMask) {
    auto types = [](const std::string& root) -> unsigned {
        if (root == "C:\\")
            return 3;
        if (root == "D:\\")
            return 2;
        if (root == "E:\\")
            return 5;
        return 1;
    };
    EXPECT_EQ(drives_from_mask(0b1100, types),
              (DriveList{{"C:", "C: [Disco Fijo]"}, {"D:", "D: [Extraíble]"}}));
    EXPECT_EQ(drives_from_mask(0, types), DriveList{});
    // Bits above 25 are not letters.
    EXPECT_EQ(drives_from_mask(0xFC000000u | (1u << 4) | 1u, types),
              (DriveList{{"A:", "A: [Unidad Lógica]"}, {"E:", "E: [Unidad Lógica]"}}));
    EXPECT_EQ(drives_from_mask(1u << 25, types), (DriveList{{"Z:", "Z: [Unidad Lógica]"}}));
    for (unsigned t : {0u, 1u, 4u, 5u, 6u})
        EXPECT_EQ(drive_type_label(t), "Unidad Lógica");
}

#ifndef _WIN32
TEST(Drives, ElsewhereTheRootOnly) {
    EXPECT_EQ(list_system_drives(), (DriveList{{"/", "Raíz de Sistema (/)"}}));
    EXPECT_EQ(source_total_bytes("C:"), kUnknownTotalBytes);
    EXPECT_EQ(source_total_bytes("/"), kUnknownTotalBytes);
}
#endif

TEST(WindowsCommandLine, QuotingCases) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, "\"\""},
        {{"plain"}, "\"plain\""},
        {{"with space", "x"}, "\"with space\" \"x\""},
        {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
        {{"C:\\dir\\"}, "\"C:\\dir\\\\\""},
        {{"a\\\\b"}, "\"a\\\\b\""},
        {{"back\\\"quote"}, "\"back\\\\\\\"quote\""},
        {{"", "", "z"}, "\"\" \"\" \"z\""},
        {{"ñandú é"}, "\"ñandú é\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::quote_windows_command_line(c.args), c.line);
}
