// reelsift-cli thumbnail: one preview exactly as the window requests it, written as PNG.
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QString>

#include <chrono>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "carver/platform/process.h"
#include "cli.h"
#include "previewer/preview_record.h"
#include "video_previewer.h"

namespace reelsift::cli {

namespace {

constexpr int kDefaultWidth = 340; // the window's preview box
constexpr int kDefaultHeight = 220;
constexpr int kMaxSide = 10000;
constexpr auto kPreviewDeadline = std::chrono::seconds(120);

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::uint64_t parse_offset(const std::string& text) {
    // Decimal, or hexadecimal with 0x as the window shows offsets.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos ||
        digits.size() > (hex ? 16u : 19u))
        throw UsageError{"OFFSET must be a whole number of bytes (decimal or 0x hexadecimal)"};
    const std::uint64_t offset = std::stoull(digits, nullptr, hex ? 16 : 10);
    if (offset > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        throw UsageError{"OFFSET is beyond any source"};
    return offset;
}

void parse_size(const std::string& text, int& width, int& height) {
    const auto x = text.find_first_of("xX");
    const std::string w = x == std::string::npos ? "" : text.substr(0, x);
    const std::string h = x == std::string::npos ? "" : text.substr(x + 1);
    if (!all_digits(w) || !all_digits(h) || w.size() > 5 || h.size() > 5)
        throw UsageError{"--size needs WxH, such as 340x220"};
    width = std::stoi(w);
    height = std::stoi(h);
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        throw UsageError{"--size: each side must be between 1 and 10000 pixels"};
}

// The placeholder's texts need fonts, and fonts need a QGuiApplication. Without a display
// (a script, a test, a server) it runs on the offscreen platform.
std::unique_ptr<QGuiApplication> make_gui_application() {
    static int argc = 1;
    static char name[] = "reelsift-cli";
    static char platform_option[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform_option, offscreen, nullptr};
#ifdef _WIN32
    const bool headless = false; // Windows always has a desktop
#else
    const bool headless = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
                          qEnvironmentVariableIsEmpty("DISPLAY") &&
                          qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
    argc = headless ? 3 : 1;
    return std::make_unique<QGuiApplication>(argc, argv);
}

// The worker posts exactly once unless drawing the picture itself failed: do not wait forever.
PreviewRecord wait_for_preview(MessageQueue& queue) {
    const auto deadline = std::chrono::steady_clock::now() + kPreviewDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        // A stop signal ends the command at once; exit_now removes the worker's copy.
        if (const int signal = platform::stop_signal())
            platform::exit_now(platform::stop_signal_exit_status(signal));
        auto message = queue.get(std::chrono::milliseconds(100));
        if (message && message->kind == MessageKind::PREVIEW_READY)
            return message->preview_record();
    }
    throw std::runtime_error("no preview arrived");
}

} // namespace

int run_thumbnail(const ThumbnailCommand& command, const std::vector<std::string>&) {
    const std::string& source = command.source;
    const std::uint64_t offset = parse_offset(command.offset);
    const std::string& ext = command.ext;
    const std::string& out_path = command.out;
    if (ext.size() < 2 || ext[0] != '.')
        throw UsageError{"EXT is an extension key with its dot, such as .mp4"};
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    if (const auto& size = command.size)
        parse_size(*size, width, height);
    const SizeMode sizes = parse_size_mode(command.sizes);

    // Never destroyed: the command ends through exit_now, and a worker that is still drawing
    // when the wait gives up must not outlive its fonts.
    [[maybe_unused]] QGuiApplication* app = make_gui_application().release();
    auto queue = std::make_shared<MessageQueue>();
    VideoPreviewer previewer(queue, width, height);
    previewer.generate_preview_async(source, offset, ext, 1, sizes);

    const PreviewRecord preview = wait_for_preview(*queue);
    const QImage image = to_qimage(preview.image);
    if (!image.save(QString::fromStdString(out_path), "PNG"))
        throw std::runtime_error("could not write " + out_path);
    std::cout << preview.message << '\n';
    return preview.success ? 0 : 1;
}

} // namespace reelsift::cli
