#include "previewer_test_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>

namespace reelsift::test {

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

std::string run_output(const std::string& command, int* status) {
    std::string out;
    int result = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        result = pclose(pipe);
    }
    if (status)
        *status = result;
    return out;
}

bool ffmpeg_available() {
    static const bool found = [] {
        int status = -1;
        run_output("ffmpeg -version", &status);
        return status == 0;
    }();
    return found;
}

bool ffmpeg_has_encoder(const std::string& name) {
    const std::string list = run_output("ffmpeg -hide_banner -encoders", nullptr);
    return list.find(" " + name + " ") != std::string::npos;
}

Bytes make_clip(const std::filesystem::path& out, const std::string& arguments) {
    const std::string command =
        "ffmpeg -nostdin -v error -y " + arguments + " \"" + out.string() + "\" 2>&1";
    int status = -1;
    const std::string errors = run_output(command, &status);
    EXPECT_EQ(status, 0) << command << "\n" << errors;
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

PrivateTempDir::PrivateTempDir() : dir_(std::make_unique<TempDir>()) {
    if (qEnvironmentVariableIsSet("TMPDIR"))
        saved_ = qgetenv("TMPDIR").toStdString();
    qputenv("TMPDIR", QByteArray::fromStdString(dir_->path().string()));
}

PrivateTempDir::~PrivateTempDir() {
    if (saved_)
        qputenv("TMPDIR", QByteArray::fromStdString(*saved_));
    else
        qunsetenv("TMPDIR");
}

std::vector<std::string> PrivateTempDir::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
        names.push_back(entry.path().filename().string());
    return names;
}

void wait_for_workers(const std::shared_ptr<MessageQueue>& queue, long owners,
                      std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (queue.use_count() > owners) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "preview workers still running after " << timeout.count() << " s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::optional<PreviewRecord> next_preview(MessageQueue& queue, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto message = queue.get(std::chrono::milliseconds(100));
        if (!message)
            continue;
        EXPECT_EQ(message->kind, MessageKind::PREVIEW_READY);
        if (message->kind == MessageKind::PREVIEW_READY)
            return message->preview_record();
    }
    ADD_FAILURE() << "no PREVIEW_READY within " << timeout.count() << " s";
    return std::nullopt;
}

Rgb at(const RgbImage& image, int x, int y) {
    const std::uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2]};
}

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

} // namespace reelsift::test
