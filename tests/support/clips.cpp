/*
 * Makes small video files with ffmpeg, run through run_program, and returns their bytes. testsrc
 * builds argument text that make_clip splits at white space, and embed places a clip's bytes
 * between filler, so the clip starts at offset `before` of the image.
 */
#include "clips.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace reelsift::test {

bool ffmpeg_available() {
    static const bool found = run_program({"ffmpeg", "-version"}).status == 0;
    return found;
}

bool ffmpeg_has_encoder(const std::string& name) {
    // The spaces around the name make it match as a whole word: "libvpx" is not found in
    // "libvpx-vp9".
    return run_program({"ffmpeg", "-hide_banner", "-encoders"}).out.find(" " + name + " ") !=
           std::string::npos;
}

Bytes make_clip(const std::filesystem::path& out, const std::string& arguments) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    for (std::string& word : split_words(arguments))
        argv.push_back(std::move(word));
    argv.push_back(out.string());
    const ProgramRun run = run_program(argv);
    // EXPECT records a failure without leaving the function, so the read below still follows.
    EXPECT_EQ(run.status, 0) << "ffmpeg " << arguments << " " << out.string() << "\n" << run.err;
    return read_file(out.string());
}

std::string testsrc(int width, int height, double seconds) {
    return "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=25:duration=" + std::to_string(seconds);
}

std::string embed(const std::filesystem::path& image, const Bytes& clip, std::size_t before,
                  std::size_t after, std::uint8_t filler) {
    Bytes bytes(before, filler);
    bytes.insert(bytes.end(), clip.begin(), clip.end());
    bytes.insert(bytes.end(), after, filler);
    write_file(image.string(), bytes);
    return image.string();
}

} // namespace reelsift::test
