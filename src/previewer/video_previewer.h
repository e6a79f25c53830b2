// Thumbnails of found items: each request copies the item's first 5 MiB into a private
// temporary file on a worker of its own, has OpenCV decode a usable frame and letterboxes it,
// or draws a placeholder naming the format. The result is posted as PREVIEW_READY; a request
// superseded by a newer one posts nothing.
//
// The placeholder's texts are drawn with QtGui fonts, which need a QGuiApplication (any
// platform, offscreen included) to exist while workers run; without one the placeholder is
// drawn without its texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "carver/messages/messages.h"
#include "carver/model/scan_options.h"
#include "previewer/preview_record.h"

class QImage;

namespace cv {
class Mat;
}

namespace reelsift {

inline constexpr std::size_t kPreviewCopyBytes = 5242880;
inline constexpr std::size_t kPreviewMinimumBytes = 1024;
inline constexpr const char* kPreviewSuccessMessage = "Previsualización obtenida correctamente";
inline constexpr const char* kPreviewFailureMessage =
    "Previsualización No Disponible (Video Fragmentado o Sin Cabecera Completa)";

// An RgbImage as a QImage of its own (a deep copy); a null QImage for an empty one.
QImage to_qimage(const RgbImage& image);
// A QImage's pixels as an RgbImage (converted to 8-bit RGB first where need be).
RgbImage to_rgb_image(const QImage& image);

class VideoPreviewer {
public:
    explicit VideoPreviewer(std::shared_ptr<MessageQueue> msg_queue, int target_width = 320,
                            int target_height = 200);

    // Called on the interface thread; returns at once. `sizes` is the size mode of the scan
    // that found the item: with exact sizes, an MP4 whose index lies past the first 5 MiB gets
    // that index in its copy too. An item with `runs` is read through them, from its first
    // byte on.
    void generate_preview_async(const std::string& source_path, std::uint64_t offset,
                                const std::string& ext, std::int64_t item_id,
                                SizeMode sizes = SizeMode::header, std::vector<ByteRun> runs = {});

    // The thumbnail of one item, made on the calling thread as a preview worker makes it: the
    // letterboxed frame (success) or the placeholder naming the format. Nothing when `cancel`
    // was set before it was done.
    static std::optional<PreviewRecord>
    make_preview(const std::string& source_path, std::uint64_t offset, const std::string& ext,
                 std::int64_t item_id, SizeMode sizes, int width, int height,
                 const std::atomic<bool>& cancel, const std::vector<ByteRun>& runs = {});

    // A letterboxed RGB image of width x height from a BGR frame as OpenCV delivers it.
    static RgbImage _process_cv_frame(const cv::Mat& frame, int width, int height);
    // The placeholder RGB image of width x height for an extension key.
    static RgbImage _generate_placeholder_image(const std::string& ext, int width, int height);

    std::shared_ptr<MessageQueue> msg_queue;
    const int target_width;
    const int target_height;

private:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // The body of one preview worker. It gets copies of everything it touches, so a worker
    // that outlives its previewer stays safe.
    static void _worker_extract_frame(std::shared_ptr<MessageQueue> queue, int width, int height,
                                      CancelFlag cancel, std::string source_path,
                                      std::uint64_t offset, std::string ext, std::int64_t item_id,
                                      SizeMode sizes, std::vector<ByteRun> runs);

    CancelFlag _cancel_flag;
};

} // namespace reelsift
