// What the CLI's test files share: running reelsift-cli, and large sparse images.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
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

} // namespace reelsift::test
