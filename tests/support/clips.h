// Video clips made by ffmpeg at test time, and images that hold a clip at an offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace reelsift::test {

// Whether ffmpeg runs from PATH (asked once).
bool ffmpeg_available();
bool ffmpeg_has_encoder(const std::string& name);

// Runs `ffmpeg -nostdin -v error -y ARGUMENTS OUT` and returns the clip's bytes; fails the test
// when ffmpeg fails. ARGUMENTS are separated by spaces (none of them holds one).
Bytes make_clip(const std::filesystem::path& out, const std::string& arguments);

// The input arguments of a test pattern: `seconds` long at 25 frames a second.
std::string testsrc(int width, int height, double seconds);

// An image of `before` filler bytes, the clip, and `after` filler bytes; returns its path.
std::string embed(const std::filesystem::path& image, const Bytes& clip, std::size_t before,
                  std::size_t after, std::uint8_t filler = 0x00);

} // namespace reelsift::test
