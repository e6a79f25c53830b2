// What the CLI's test files share: running reelsift-cli, and large sparse images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "clips.h"
#include "test_support.h"

namespace reelsift::test {

// reelsift-cli with `args`.
inline std::vector<std::string> cli_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{REELSIFT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs reelsift-cli in `dir`, as a script would.
inline ProgramRun run_cli(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(cli_argv(args), {.cwd = dir.path(), .env = {}});
}

// A sparse image of `size` bytes, zeros but for `bytes` at 0: read at the speed of memory, but
// long enough that a scan is still running when the test signals it.
inline void sparse_image(const std::string& path, std::uint64_t size, const Bytes& bytes = {}) {
    write_file(path, bytes);
    std::filesystem::resize_file(path, size);
}

// An image of `size` bytes with an ffmpeg MPEG-TS clip (an item every 188 bytes of it) at the
// start of every `every` bytes, zeros between: every chunk of the scan posts hundreds of items
// in one batch. Returns its path.
inline std::string ts_flood_image(const TempDir& dir, std::size_t size, std::size_t every) {
    const Bytes clip =
        make_clip(dir.path() / "flood.ts", testsrc(160, 120, 2) + " -an -c:v mpeg2video -f mpegts");
    Bytes bytes(size, 0);
    for (std::size_t at = 0; !clip.empty() && at < size; at += every)
        std::copy_n(clip.begin(), std::min(clip.size(), size - at),
                    bytes.begin() + std::ptrdiff_t(at));
    const std::string path = dir.file("flood.img");
    write_file(path, bytes);
    return path;
}

// A scan's --json lines as they compare with those of another run: without its PROGRESS lines
// and without the FINISHED line's time.
inline std::vector<std::string> untimed_lines(const ProgramRun& run) {
    std::vector<std::string> out;
    for (std::string line : run.lines()) {
        if (line.rfind("{\"kind\":\"PROGRESS\",", 0) == 0)
            continue;
        if (line.rfind("{\"kind\":\"FINISHED\",", 0) == 0) {
            const auto at = line.find("\"elapsed\":");
            line.erase(at, line.find(',', at) + 1 - at);
        }
        out.push_back(line);
    }
    return out;
}

// Scans the regions of `image` that start at `starts` (each runs to the next start, the last
// one to the end of the image unless `last_end` is given) with --json, writes each output to
// a file in `dir` and returns their paths, in the order of `starts`.
inline std::vector<std::string> region_outputs(const TempDir& dir, const std::string& image,
                                               const std::vector<std::uint64_t>& starts,
                                               std::optional<std::uint64_t> last_end = {}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::vector<std::string> args{"scan", image, "--json", "--offset",
                                      std::to_string(starts[i])};
        const std::optional<std::uint64_t> end = i + 1 < starts.size() ? starts[i + 1] : last_end;
        if (end)
            args.insert(args.end(), {"--length", std::to_string(*end - starts[i])});
        const ProgramRun run = run_cli(dir, args);
        EXPECT_EQ(run.status, 0) << run.err;
        paths.push_back(dir.file("region" + std::to_string(i) + ".jsonl"));
        write_file(paths.back(), Bytes(run.out.begin(), run.out.end()));
    }
    return paths;
}

} // namespace reelsift::test
