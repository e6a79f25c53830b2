#include "gui_test_support.h"

#include <thread>

#include <QCoreApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace reelsift::test {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    wait_until([] { return false; }, duration);
}

WindowFixture::WindowFixture(bool shown) : window(std::make_unique<MainAppGUI>(prompts)) {
    if (shown)
        window->show();
}
WindowFixture::~WindowFixture() = default;

QColor pixel_of(QWidget* widget, int x, int y) {
    widget->ensurePolished();
    return widget->grab().toImage().pixelColor(x, y);
}

QColor text_colour(QWidget* widget) {
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

void choose_image(WindowFixture& f, const std::string& path) {
    f.prompts.open_file_answers.push_back(QString::fromStdString(path));
    f.window->btn_load_image->click();
}

bool wait_for_box(WindowFixture& f, const QString& title, int count,
                  std::chrono::milliseconds timeout) {
    return wait_until([&] { return f.prompts.count_titled(title) >= count; }, timeout);
}

} // namespace reelsift::test
