// Helpers of the window's tests: the application on the offscreen platform, waiting while the
// event loop runs, and a window with recording prompts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <QColor>
#include <QString>

#include "main_window.h"
#include "recording_prompts.h"

class QWidget;

// Readable QStrings in GoogleTest's failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace reelsift::test {

// Runs the event loop until `done` holds or `timeout` passes; returns whether it holds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Runs the event loop for `duration`.
void spin(std::chrono::milliseconds duration);

struct WindowFixture {
    RecordingPrompts prompts;
    std::unique_ptr<MainAppGUI> window;
    // Tests that run workers keep the window hidden: painting on the offscreen platform
    // spreads image work over Qt's own pool threads, which ThreadSanitizer cannot follow.
    explicit WindowFixture(bool shown = true);
    ~WindowFixture();
};

// The colour of the pixel at (x, y) of the widget as it is drawn.
QColor pixel_of(QWidget* widget, int x, int y);
// The text colour a label is drawn with, once its style is applied.
QColor text_colour(QWidget* widget);

// Selects `path` as the source through the load-image button and its dialog.
void choose_image(WindowFixture& f, const std::string& path);
// Waits for the box titled `title` to have been shown `count` times.
bool wait_for_box(WindowFixture& f, const QString& title, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace reelsift::test
