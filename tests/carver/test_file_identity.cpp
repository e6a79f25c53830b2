// The platform's file identity and the file rewritten in place (reports): every name of one
// file is one identity, another file another; what is not a regular file is told apart and
// refused. Runs on both systems (the Windows build under wine).
#include <gtest/gtest.h>

#include <filesystem>

#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;
namespace fs = std::filesystem;

TEST(FileIdentity, EveryNameOfOneFileAndNoOther) {
    TempDir dir;
    write_file(dir.file("a.bin"), filled(100, 1));
    // Same size and contents as a.bin, so identities that differ can't come from comparing data.
    write_file(dir.file("b.bin"), filled(100, 1));
    fs::create_directory(dir.path() / "sub");
    const platform::EntryInfo a = platform::entry_info(dir.file("a.bin"));
    ASSERT_EQ(a.kind, platform::EntryKind::regular);
    ASSERT_TRUE(a.identity);
    // The ".." stays in the path handed over, so sub has to exist for it to resolve on POSIX
    // systems.
    EXPECT_EQ(platform::entry_info((dir.path() / "sub" / ".." / "a.bin").string()).identity,
              a.identity);
    EXPECT_NE(platform::entry_info(dir.file("b.bin")).identity, a.identity);
    std::error_code ec;
    fs::create_hard_link(dir.path() / "a.bin", dir.path() / "hard.bin", ec);
    // Where the file system can't make hard links, the error code is set and this check is left
    // out instead of failing the test.
    if (!ec) {
        EXPECT_EQ(platform::entry_info(dir.file("hard.bin")).identity, a.identity);
    }

    struct Case {
        std::string path;
        platform::EntryKind kind;
    };
    // A path whose parent folder doesn't exist counts as missing too, rather than raising an
    // error. None of these kinds carries an identity, so callers must test for one before relying
    // on it.
    const Case cases[] = {
        {dir.file("missing.bin"), platform::EntryKind::missing},
        {dir.file("missing/below.bin"), platform::EntryKind::missing},
        {dir.file("sub"), platform::EntryKind::directory},
        {platform::kIsWindows ? "NUL" : "/dev/null", platform::EntryKind::device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const platform::EntryInfo info = platform::entry_info(c.path);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_FALSE(info.identity);
    }
}

TEST(FileIdentity, ARewritableFileIsEmptiedOnlyWhenAsked) {
    TempDir dir;
    write_file(dir.file("r.xml"), ascii("kept until truncated"));
    {
        // Opening leaves the old contents in place, as the read below shows while the file is
        // still open; only truncate() discards them.
        platform::RewritableFile file(dir.file("r.xml"));
        EXPECT_EQ(file.identity(), platform::entry_info(dir.file("r.xml")).identity);
        EXPECT_EQ(read_file(dir.file("r.xml")), ascii("kept until truncated"));
        file.truncate();
        file.write_at(0, "abcdef", 6);
        file.write_at(2, "XY", 2);
        // Writing past the end leaves a gap that reads as zeros. "abcdef" becomes "abXYef" after
        // the write at 2, bytes 6 and 7 are the gap, and "!" at 8 makes the file 9 bytes long.
        file.write_at(8, "!", 1);
    }
    EXPECT_EQ(read_file(dir.file("r.xml")), cat({ascii("abXYef"), filled(2, 0), ascii("!")}));
    {
        // A path that doesn't exist is created as an empty file, and its identity is available at
        // once.
        platform::RewritableFile created(dir.file("new.xml"));
        EXPECT_EQ(created.identity(), platform::entry_info(dir.file("new.xml")).identity);
    }
    EXPECT_EQ(fs::file_size(dir.path() / "new.xml"), 0u);

    fs::create_directory(dir.path() / "sub");
    struct Refused {
        std::string path, text;
    };
    const Refused refused[] = {
        {dir.file("sub"), "es una carpeta, no un archivo"},
        {platform::kIsWindows ? "NUL" : "/dev/null", "es un dispositivo, no un archivo"},
    };
    // The constructor itself has to throw std::system_error. ADD_FAILURE runs only if it returns,
    // and an exception of another type would escape the catch and fail the test.
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.path);
        try {
            platform::RewritableFile file(r.path);
            ADD_FAILURE() << "opened";
        } catch (const std::system_error& e) {
            // Looks for the text inside the message because what() of a system_error usually adds
            // the system's own description of the error code.
            EXPECT_NE(std::string(e.what()).find(r.text), std::string::npos) << e.what();
        }
    }
}
