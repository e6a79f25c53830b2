// What a thumbnail request gives back: the picture, or why there is none. Posted as a
// PREVIEW_READY message; no Qt or OpenCV here, so the command line reads it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "carver/messages/messages.h"

namespace reelsift {

// An 8-bit RGB picture, rows top to bottom, three bytes a pixel, no padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    RgbImage() = default;
    RgbImage(int w, int h, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0);

    bool empty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* pixel(int x, int y) const {
        return &pixels[(std::size_t(y) * width + x) * 3];
    }
    std::uint8_t* pixel(int x, int y) { return &pixels[(std::size_t(y) * width + x) * 3]; }
};

struct PreviewRecord {
    std::int64_t item_id = 0;
    bool success = false;
    RgbImage image;
    std::string message;
    std::string ext;
    std::uint64_t offset = 0;
};

// The PREVIEW_READY message that carries `record`.
WorkerMessage preview_ready_message(PreviewRecord record);

} // namespace reelsift
