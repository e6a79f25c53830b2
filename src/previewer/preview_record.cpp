/*
 * Fills pictures with one colour and wraps finished records as shared, read-only message payloads.
 */
#include "previewer/preview_record.h"

#include <memory>

namespace reelsift {

// A negative side gives no pixels, though width or height keeps it.
RgbImage::RgbImage(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    : width(w), height(h), pixels(std::size_t(w > 0 ? w : 0) * (h > 0 ? h : 0) * 3) {
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
}

WorkerMessage preview_ready_message(PreviewRecord record) {
    return {MessageKind::PREVIEW_READY, std::make_shared<const PreviewRecord>(std::move(record))};
}

} // namespace reelsift
