#include <gtest/gtest.h>

#include "carver/io/drives.h"
#include "carver/platform/files.h"
#include "carver/platform/memory.h"
#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "test_support.h"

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

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

// A temporary copy does not outlive the process: the quick exit removes every one still on
// disk, in the process that made it (here a child, which the test lets end that way).
TEST(TempFiles, TheQuickExitRemovesThoseStillThere) {
    test::TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char bytes[] = "copy";
        const auto kept = platform::create_temp_file(dir.path(), ".mp4", bytes, 4);
        const auto removed = platform::create_temp_file(dir.path(), ".avi", bytes, 4);
        platform::remove_temp_file(removed);
        const bool ok = std::filesystem::exists(kept) && !std::filesystem::exists(removed);
        platform::exit_now(ok ? 7 : 8);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(child, &raw, 0), child);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 7);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
#endif

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>

// A scan's batches of about a megabyte stay in the heap instead of each being mapped and
// unmapped: a block below 4 MiB is not given its own mapping once the process asked for that.
TEST(Heap, BatchesStayInTheHeap) {
    platform::keep_batches_in_the_heap();
    const auto mapped_before = mallinfo2().hblks;
    void* batch = std::malloc(std::size_t{3} << 20);
    ASSERT_NE(batch, nullptr);
    const auto mapped_with_batch = mallinfo2().hblks;
    std::free(batch);
    EXPECT_EQ(mapped_with_batch, mapped_before);
}
#endif
