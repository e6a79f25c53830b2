#include "video_previewer.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "carver/formats/mp4.h"
#include "carver/formats/registry.h"
#include "carver/io/sector_reader.h"
#include "carver/model/item_records.h"
#include "carver/platform/files.h"

namespace reelsift {

namespace {

constexpr std::array<int, 4> kProbeFrames = {0, 5, 10, 20};
constexpr int kBrightPixels = 100; // a bright frame has more non-zero grey pixels than this

// Removes the worker's temporary copy on every way out of the block that made it. A file that
// cannot be removed stays behind; nothing else can be done about it there.
class TempFileGuard {
public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    ~TempFileGuard() { platform::remove_temp_file(path_); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The extension becomes the end of a file name in the temporary directory, so only a dot and
// a few letters and digits are accepted: nothing that could reach another directory.
void check_extension_suffix(const std::string& ext) {
    const bool ok =
        ext.size() >= 2 && ext.size() <= 16 && ext[0] == '.' &&
        std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (!ok)
        throw std::invalid_argument("not a file extension: " + ext);
}

bool cancelled(const std::atomic<bool>& flag) {
    return flag.load(std::memory_order_acquire);
}

// The first usable frame of the probes: the first bright one, else the first readable one.
// A capture that has just been opened already stands at frame 0; asking it to seek there
// anyway breaks every later read for some streams (H.264 in an MPEG transport stream), so
// the capture is only moved when it is not already at the wanted frame.
// Returns nothing when no probe read a frame, or when the request was superseded (`stopped`).
std::optional<cv::Mat> probe_frames(cv::VideoCapture& capture, const std::atomic<bool>& cancel,
                                    bool& stopped) {
    std::optional<cv::Mat> fallback;
    for (const int index : kProbeFrames) {
        if (cancelled(cancel)) {
            stopped = true;
            return std::nullopt;
        }
        if (capture.get(cv::CAP_PROP_POS_FRAMES) != static_cast<double>(index))
            capture.set(cv::CAP_PROP_POS_FRAMES, index);
        cv::Mat frame;
        if (!capture.read(frame) || frame.empty())
            continue;
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        if (cv::countNonZero(grey) > kBrightPixels)
            return frame.clone();
        if (!fallback)
            fallback = frame.clone();
    }
    return fallback;
}

// Outline `width` pixels wide lying inside the rectangle whose corners (both included) are
// (x0, y0) and (x1, y1).
void outline(QPainter& painter, int x0, int y0, int x1, int y1, int width, const QColor& colour) {
    const int w = x1 - x0 + 1;
    const int h = y1 - y0 + 1;
    painter.fillRect(QRect(x0, y0, w, width), colour);
    painter.fillRect(QRect(x0, y1 - width + 1, w, width), colour);
    painter.fillRect(QRect(x0, y0, width, h), colour);
    painter.fillRect(QRect(x1 - width + 1, y0, width, h), colour);
}

// Text centred on (cx, cy): horizontally on its advance, vertically on the font's line.
void centred_text(QPainter& painter, const QString& text, int cx, int cy, const QColor& colour) {
    const QFontMetrics metrics(painter.font());
    const int x = cx - metrics.horizontalAdvance(text) / 2;
    const int baseline = cy - metrics.height() / 2 + metrics.ascent();
    painter.setPen(colour);
    painter.drawText(QPoint(x, baseline), text);
}

std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

VideoPreviewer::VideoPreviewer(std::shared_ptr<MessageQueue> msg_queue, int target_width,
                               int target_height)
    : msg_queue(std::move(msg_queue)), target_width(target_width), target_height(target_height),
      _cancel_flag(std::make_shared<std::atomic<bool>>(false)) {}

void VideoPreviewer::generate_preview_async(const std::string& source_path, std::uint64_t offset,
                                            const std::string& ext, std::int64_t item_id,
                                            SizeMode sizes, std::vector<ByteRun> runs) {
    _cancel_flag->store(true, std::memory_order_release);
    _cancel_flag = std::make_shared<std::atomic<bool>>(false);
    std::thread worker(&VideoPreviewer::_worker_extract_frame, msg_queue, target_width,
                       target_height, _cancel_flag, source_path, offset, ext, item_id, sizes,
                       std::move(runs));
    worker.detach();
}

void VideoPreviewer::_worker_extract_frame(std::shared_ptr<MessageQueue> queue, int width,
                                           int height, CancelFlag cancel, std::string source_path,
                                           std::uint64_t offset, std::string ext,
                                           std::int64_t item_id, SizeMode sizes,
                                           std::vector<ByteRun> runs) {
    // Nothing may escape a detached thread: a failure to make the picture (or to post it) ends
    // the worker quietly, and the window keeps its loading status until the next request.
    try {
        std::optional<PreviewRecord> record =
            make_preview(source_path, offset, ext, item_id, sizes, width, height, *cancel, runs);
        if (record)
            queue->put(preview_ready_message(std::move(*record)));
    } catch (...) {
    }
}

std::optional<PreviewRecord>
VideoPreviewer::make_preview(const std::string& source_path, std::uint64_t offset,
                             const std::string& ext, std::int64_t item_id, SizeMode sizes,
                             int width, int height, const std::atomic<bool>& cancel,
                             const std::vector<ByteRun>& runs) {
    const auto stopped = [&cancel] { return cancel.load(std::memory_order_acquire); };
    std::optional<cv::Mat> frame;
    try {
        // No source reaches past the largest signed 64-bit offset: nothing to show there.
        if (offset > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            throw std::out_of_range("offset beyond any source");
        Bytes data;
        {
            SectorAlignedReader reader(source_path);
            // An item in runs is read through them: its bytes start at the stream's start.
            std::uint64_t at = offset;
            std::optional<std::uint64_t> media = platform::regular_file_size(source_path);
            if (!runs.empty()) {
                auto stream = std::make_shared<RunStream>(runs);
                media = stream->size();
                reader.read_through(std::move(stream));
                at = 0;
            }
            reader.seek_to(at);
            data = reader.read(static_cast<std::int64_t>(kPreviewCopyBytes));
            const SignatureEntry* entry = video_signatures().find(ext);
            if (sizes == SizeMode::exact && data.size() == kPreviewCopyBytes && entry &&
                entry->unit == &kMp4Format) {
                WalkReader walker(reader, media);
                add_mp4_index(walker, at, data);
            }
        }
        if (data.size() < kPreviewMinimumBytes)
            throw std::runtime_error("too few bytes at the item's offset");
        check_extension_suffix(ext);
        // Also removed when the process ends first (the window closed, a stop signal).
        TempFileGuard temp(
            platform::create_temp_file(platform::temp_directory(), ext, data.data(), data.size()));
        Bytes().swap(data);
        if (stopped())
            return std::nullopt;

        // Declared after the guard: the capture is released before the file is removed.
        // The copy is a file: only the FFmpeg backend is asked. Left to choose, OpenCV would
        // hand a copy FFmpeg refused on to its camera backends, which scan the USB bus for
        // cameras (and leak doing so) on every failed preview.
        cv::VideoCapture capture;
        if (capture.open(platform::utf8_of(temp.path()), cv::CAP_FFMPEG)) {
            bool superseded = false;
            frame = probe_frames(capture, cancel, superseded);
            if (superseded)
                return std::nullopt;
        }
        capture.release();
    } catch (...) {
        frame.reset();
    }
    if (stopped())
        return std::nullopt;

    PreviewRecord record;
    record.item_id = item_id;
    record.ext = ext;
    record.offset = offset;
    record.success = frame.has_value();
    record.image = frame ? _process_cv_frame(*frame, width, height)
                         : _generate_placeholder_image(ext, width, height);
    record.message = record.success ? kPreviewSuccessMessage : kPreviewFailureMessage;
    return record;
}

QImage to_qimage(const RgbImage& image) {
    if (image.empty())
        return QImage();
    return QImage(image.pixels.data(), image.width, image.height, image.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

RgbImage to_rgb_image(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    RgbImage out;
    out.width = rgb.width();
    out.height = rgb.height();
    out.pixels.resize(std::size_t(out.width) * out.height * 3);
    const std::size_t row_bytes = std::size_t(out.width) * 3;
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + y * row_bytes, rgb.constScanLine(y), row_bytes);
    return out;
}

RgbImage VideoPreviewer::_process_cv_frame(const cv::Mat& frame, int width, int height) {
    if (frame.empty() || frame.type() != CV_8UC3)
        throw std::invalid_argument("a preview frame must be 8-bit BGR");
    cv::Mat rgb;
    cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);

    const long long w = rgb.cols;
    const long long h = rgb.rows;
    int scaled_w = rgb.cols;
    int scaled_h = rgb.rows;
    if (w > width || h > height) {
        // The side with the larger ratio to the box limits; the other is rounded to the nearest
        // whole pixel and kept at least 1.
        if (w * height >= h * width) {
            scaled_w = width;
            scaled_h = static_cast<int>(std::llround(double(h) * width / double(w)));
        } else {
            scaled_h = height;
            scaled_w = static_cast<int>(std::llround(double(w) * height / double(h)));
        }
        scaled_w = std::clamp(scaled_w, 1, width);
        scaled_h = std::clamp(scaled_h, 1, height);
        // Lanczos alone aliases on a large shrink: first average down to within twice the
        // final size, then let Lanczos make the last step.
        if (rgb.cols > 2 * scaled_w || rgb.rows > 2 * scaled_h) {
            cv::Mat reduced;
            cv::resize(rgb, reduced,
                       cv::Size(std::min(rgb.cols, 2 * scaled_w), std::min(rgb.rows, 2 * scaled_h)),
                       0, 0, cv::INTER_AREA);
            rgb = reduced;
        }
        cv::Mat scaled;
        cv::resize(rgb, scaled, cv::Size(scaled_w, scaled_h), 0, 0, cv::INTER_LANCZOS4);
        rgb = scaled;
    }

    cv::Mat canvas(height, width, CV_8UC3, cv::Scalar(24, 25, 38));
    const int x = (width - scaled_w) / 2;
    const int y = (height - scaled_h) / 2;
    rgb.copyTo(canvas(cv::Rect(x, y, scaled_w, scaled_h)));
    return to_rgb_image(QImage(canvas.data, canvas.cols, canvas.rows,
                               static_cast<qsizetype>(canvas.step), QImage::Format_RGB888));
}

RgbImage VideoPreviewer::_generate_placeholder_image(const std::string& ext, int width,
                                                     int height) {
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("an empty preview box");
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(QColor(30, 31, 46));
    const int cx = width / 2;
    const int cy = height / 2 - 15;
    const QColor blue(137, 180, 250);
    const QColor pink(243, 139, 168);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        outline(painter, 10, 10, width - 10, height - 10, 2, blue);

        painter.fillRect(QRect(QPoint(cx - 30, cy - 20), QPoint(cx + 30, cy + 20)),
                         QColor(45, 47, 68));
        outline(painter, cx - 30, cy - 20, cx + 30, cy + 20, 2, blue);

        // A pen of the fill's own colour: no outline of another colour, and the aliased fill
        // then covers the right and bottom edges too, corners included.
        painter.setPen(QPen(pink, 1));
        painter.setBrush(pink);
        const QPolygon triangle(
            {QPoint(cx - 10, cy - 10), QPoint(cx + 15, cy), QPoint(cx - 10, cy + 10)});
        painter.drawPolygon(triangle);
        painter.setBrush(Qt::NoBrush);

        // Fonts exist only once a QGuiApplication does. Workers draw their texts one at a
        // time: the font libraries under QPainter (fontconfig, HarfBuzz) set up their shared
        // tables on first use with atomics of their own, which thread checkers cannot follow,
        // and the texts take a fraction of a millisecond.
        static std::mutex text_lock;
        if (QGuiApplication::instance() != nullptr) {
            const std::lock_guard one_at_a_time(text_lock);
            QFont font = QGuiApplication::font();
            font.setPixelSize(11);
            font.setStyleStrategy(QFont::NoAntialias);
            painter.setFont(font);
            const QString first =
                QStringLiteral("FORMATO ") + QString::fromStdString(upper_ascii(ext));
            centred_text(painter, first, cx, cy + 35, QColor(205, 214, 244));
            centred_text(painter, QStringLiteral("Previsualización No Disponible"), cx, cy + 55,
                         pink);
            centred_text(painter, QStringLiteral("(Cabecera de video incompleta)"), cx, cy + 70,
                         QColor(166, 173, 200));
        }
    }

    return to_rgb_image(image);
}

} // namespace reelsift
