// Helpers for the previewer's tests: clips made by ffmpeg at test time, images that hold a
// clip at an offset, a private temporary directory, and waiting for preview workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages.h"
#include "test_support.h"

namespace reelsift::test {

// Runs a shell command and returns its standard output; `status` gets its exit status (0 when
// it succeeded).
std::string run_output(const std::string& command, int* status);

bool ffmpeg_available();
bool ffmpeg_has_encoder(const std::string& name);

// Runs `ffmpeg -v error -y <arguments> 'out'` and returns the clip's bytes; fails the test
// when ffmpeg fails.
Bytes make_clip(const std::filesystem::path& out, const std::string& arguments);

// A test pattern clip: `seconds` long at 25 frames a second.
std::string testsrc(int width, int height, double seconds);

// An image of `before` filler bytes, the clip, and `after` filler bytes; returns its path.
std::string embed(const std::filesystem::path& image, const Bytes& clip, std::size_t before,
                  std::size_t after, std::uint8_t filler = 0x00);

// Points the system's temporary directory (TMPDIR) at a fresh folder while it lives.
class PrivateTempDir {
public:
    PrivateTempDir();
    ~PrivateTempDir();
    const std::filesystem::path& path() const { return dir_->path(); }
    std::vector<std::string> entries() const;

private:
    std::unique_ptr<TempDir> dir_;
    std::optional<std::string> saved_;
};

// Waits until every worker holding `queue` has ended: each holds a copy of the shared
// pointer, so only `owners` references remain then. Fails the test after `timeout`.
void wait_for_workers(const std::shared_ptr<MessageQueue>& queue, long owners,
                      std::chrono::seconds timeout = std::chrono::seconds(60));

// The next PREVIEW_READY on `queue` (fails the test and returns nothing after `timeout`).
std::optional<PreviewRecord> next_preview(MessageQueue& queue,
                                          std::chrono::seconds timeout = std::chrono::seconds(60));

// Pixel helpers.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
Rgb at(const RgbImage& image, int x, int y);
bool near(const Rgb& a, const Rgb& b, int tolerance);
std::ostream& operator<<(std::ostream& out, const Rgb& c);

} // namespace reelsift::test
