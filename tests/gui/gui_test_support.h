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

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;

#include "main_window.h"
#include "recording_prompts.h"
#include "results_table.h"

class QWidget;

namespace reelsift {
class ItemTableModel;
}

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

// The window's named widgets, found by their object names as any outside tool finds them.
// A name that is missing throws, which fails the test that asked.
struct WindowWidgets {
    explicit WindowWidgets(const MainAppGUI& window);
    // The format check box of `ext` (".mp4").
    QCheckBox* format_box(const std::string& ext) const;

    const MainAppGUI* window;
    QComboBox* combo_drives;
    QFrame* ext_checkboxes_frame;
    QPushButton* btn_refresh;
    QPushButton* btn_load_image;
    QPushButton* btn_select_all;
    QPushButton* btn_deselect_all;
    QPushButton* btn_start;
    QPushButton* btn_pause;
    QPushButton* btn_stop;
    QSplitter* main_split;
    ResultsTable* tree;
    ItemTableModel* tree_model; // the table's model
    QFrame* preview_canvas_frame;
    QLabel* lbl_preview_img;
    QLabel* lbl_det_id;
    QLabel* lbl_det_format;
    QLabel* lbl_det_offset;
    QLabel* lbl_det_size;
    QLabel* lbl_det_confidence;
    QLabel* lbl_preview_status;
    QLabel* lbl_scan_status;
    QLabel* lbl_scan_pct;
    QProgressBar* scan_progressbar;
    QLabel* lbl_metric_offset;
    QLabel* lbl_metric_speed;
    QLabel* lbl_metric_found;
    QPushButton* btn_recover;
    QPushButton* btn_promo_free;
    QPushButton* btn_promo_buy;
    QTimer* poll_timer;
};

struct WindowFixture {
    RecordingPrompts prompts;
    std::unique_ptr<MainAppGUI> window;
    WindowWidgets ui;
    // Tests that run workers keep the window hidden: painting on the offscreen platform
    // spreads image work over Qt's own pool threads, which ThreadSanitizer cannot follow.
    explicit WindowFixture(bool shown = true);
    ~WindowFixture();
};

// The colour of the pixel at (x, y) of the widget as it is drawn.
QColor pixel_of(QWidget* widget, int x, int y);
// The text colour a label is drawn with, once its style is applied.
QColor text_colour(QWidget* widget);

// A label's, button's or group box's text that its widget cuts off, or "" when it fits.
std::string cut_text(QWidget* w);

// Selects `path` as the source through the load-image button and its dialog.
void choose_image(WindowFixture& f, const std::string& path);
// Waits for the box titled `title` to have been shown `count` times.
bool wait_for_box(WindowFixture& f, const QString& title, int count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

} // namespace reelsift::test
