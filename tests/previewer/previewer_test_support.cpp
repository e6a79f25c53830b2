/*
 * Gives tests a temporary folder of their own, a bounded wait for previews and pixel comparison.
 * PrivateTempDir changes TMPDIR for the whole process, so it must exist before the tested code
 * looks the variable up, and instances must be destroyed in reverse order of creation.
 */
#include "previewer_test_support.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>
#include <ostream>
#include <thread>

namespace reelsift::test {

// saved_ stays empty only when TMPDIR was unset; a variable set to nothing is saved as such.
PrivateTempDir::PrivateTempDir() : dir_(std::make_unique<TempDir>()) {
    if (qEnvironmentVariableIsSet("TMPDIR"))
        saved_ = qgetenv("TMPDIR").toStdString();
    qputenv("TMPDIR", QByteArray::fromStdString(dir_->path().string()));
}

// Runs before dir_ is destroyed, so TMPDIR stops naming the folder first.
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

std::optional<PreviewRecord> next_preview(MessageQueue& queue, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms lets the loop check the deadline again.
        auto message = queue.get(std::chrono::milliseconds(100));
        if (!message)
            continue;
        // Another kind fails the test, but the message is dropped and the wait goes on.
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

// The limit is inclusive and per channel: with tolerance 10, 250 matches 240 but not 239.
bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

} // namespace reelsift::test
