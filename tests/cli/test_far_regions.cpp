// Regions that start at or past the source's end, up to the largest 64-bit offsets: an empty
// region, never a wrap onto the start of the source.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_support.h"

using namespace reelsift;
using namespace reelsift::test;
namespace fs = std::filesystem;

TEST(FarRegions, AnOffsetPastTheEndIsAnEmptyRegion) {
    TempDir dir;
    ASSERT_EQ(run_cli(dir, {"demo", "d.img"}).status, 0);
    const std::uint64_t size = fs::file_size(dir.path() / "d.img");
    // The first two offsets are 2^64-2 and 2^64-1: adding the length 5 to the first in 64 bits
    // would wrap to 3, inside the image. The next two lie on either side of the signed 64-bit
    // limit, and the last is the first byte past the end.
    for (const std::string& offset :
         {std::string("18446744073709551614"), std::string("18446744073709551615"),
          std::string("9223372036854775808"), std::string("9223372036854775807"),
          std::to_string(size)}) {
        SCOPED_TRACE(offset);
        for (const char* length : {"5", ""}) {
            std::vector<std::string> region = {"--offset", offset};
            // Without a length the option is left out, so the region is given by its offset alone.
            if (*length)
                region.insert(region.end(), {"--length", length});
            std::vector<std::string> scan = {"scan", "d.img", "--json"};
            scan.insert(scan.end(), region.begin(), region.end());
            const ProgramRun r = run_cli(dir, scan);
            EXPECT_EQ(r.status, 0) << r.err;
            // Stops here on no output, since back() below needs at least one line.
            ASSERT_FALSE(r.lines().empty());
            EXPECT_EQ(r.out.find("CARVED_ITEM"), std::string::npos) << r.out.substr(0, 400);
            EXPECT_EQ(r.lines().back().rfind("{\"kind\":\"FINISHED\",\"count\":0,", 0), 0u)
                << r.lines().back();

            std::vector<std::string> recover = {"recover", "d.img", "--out", dir.file("out")};
            recover.insert(recover.end(), region.begin(), region.end());
            const ProgramRun saved = run_cli(dir, recover);
            EXPECT_EQ(saved.status, 0) << saved.err;
            EXPECT_NE(saved.out.find("Se guardaron correctamente 0 archivo(s)"), std::string::npos)
                << saved.out;
            // The folder is shared by all rounds, so a file left by any of them fails here;
            // is_empty throws if the folder does not exist.
            EXPECT_TRUE(fs::is_empty(dir.path() / "out"));
        }
    }
}
