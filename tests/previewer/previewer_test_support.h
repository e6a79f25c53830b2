// Helpers for the previewer's tests (beside the shared clips): a private temporary directory,
// waiting for preview workers, and pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "carver/messages/messages.h"
#include "clips.h"
#include "previewer/preview_record.h"
#include "test_support.h"

namespace reelsift::test {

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
