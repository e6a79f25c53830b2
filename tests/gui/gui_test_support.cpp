/*
 * Gives the window's tests their widgets, their waits and their measurements of what is drawn.
 * Waiting never hands control to a nested loop of its own: wait_until pumps Qt's events on the
 * calling thread and tests a condition between passes, and spin and wait_for_box are built on it.
 * WindowFixture builds the window around its recording prompts and then looks up the widgets, so
 * the pointers in WindowWidgets are borrowed and last only as long as that window.
 */
#include "gui_test_support.h"

#include <stdexcept>
#include <thread>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "item_table_model.h"
#include "results_table.h"
#include "widgets.h"

namespace reelsift::test {

// The condition is tested before the clock, so one that already holds returns true without running
// any events, even with a zero timeout. A slow event handler can overrun the timeout, which is
// looked at only between passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending, so without this pause the loop
        // would spin and take processor time from worker threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void spin(std::chrono::milliseconds duration) {
    wait_until([] { return false; }, duration);
}

namespace {

template <class T> T* named_child(const QObject& parent, const QString& name) {
    // The search covers all descendants and matches type as well as name, so a widget of the right
    // name but another class also ends in the throw.
    T* found = parent.findChild<T*>(name);
    if (!found)
        throw std::logic_error("the window has no widget named " + name.toStdString());
    return found;
}

} // namespace

// Members are initialised in the header's order, and tree_model reads tree, so tree must stay
// declared before it. The model is captured once: a model set on the table later would not be seen
// here.
WindowWidgets::WindowWidgets(const MainAppGUI& w)
    : window(&w), combo_drives(named_child<QComboBox>(w, "combo_drives")),
      ext_checkboxes_frame(named_child<QFrame>(w, "ext_checkboxes_frame")),
      btn_refresh(named_child<QPushButton>(w, "btn_refresh")),
      btn_load_image(named_child<QPushButton>(w, "btn_load_image")),
      btn_select_all(named_child<QPushButton>(w, "btn_select_all")),
      btn_deselect_all(named_child<QPushButton>(w, "btn_deselect_all")),
      btn_start(named_child<QPushButton>(w, "btn_start")),
      btn_pause(named_child<QPushButton>(w, "btn_pause")),
      btn_stop(named_child<QPushButton>(w, "btn_stop")),
      main_split(named_child<QSplitter>(w, "main_split")),
      tree(dynamic_cast<ResultsTable*>(named_child<QAbstractItemView>(w, "tree"))),
      tree_model(dynamic_cast<ItemTableModel*>(tree->model())),
      preview_canvas_frame(named_child<QFrame>(w, "preview_canvas_frame")),
      lbl_preview_img(named_child<QLabel>(w, "lbl_preview_img")),
      lbl_det_id(named_child<QLabel>(w, "lbl_det_id")),
      lbl_det_format(named_child<QLabel>(w, "lbl_det_format")),
      lbl_det_offset(named_child<QLabel>(w, "lbl_det_offset")),
      lbl_det_size(named_child<QLabel>(w, "lbl_det_size")),
      lbl_det_confidence(named_child<QLabel>(w, "lbl_det_confidence")),
      lbl_preview_status(named_child<QLabel>(w, "lbl_preview_status")),
      lbl_scan_status(named_child<QLabel>(w, "lbl_scan_status")),
      lbl_scan_pct(named_child<QLabel>(w, "lbl_scan_pct")),
      scan_progressbar(named_child<QProgressBar>(w, "scan_progressbar")),
      lbl_metric_offset(named_child<QLabel>(w, "lbl_metric_offset")),
      lbl_metric_speed(named_child<QLabel>(w, "lbl_metric_speed")),
      lbl_metric_found(named_child<QLabel>(w, "lbl_metric_found")),
      btn_recover(named_child<QPushButton>(w, "btn_recover")),
      btn_promo_free(named_child<QPushButton>(w, "btn_promo_free")),
      btn_promo_buy(named_child<QPushButton>(w, "btn_promo_buy")),
      poll_timer(named_child<QTimer>(w, "poll_timer")) {
    if (!tree_model)
        throw std::logic_error("the results table does not show an ItemTableModel");
}

QCheckBox* WindowWidgets::format_box(const std::string& ext) const {
    // ".mp4" loses its dot and becomes "chk_mp4". An empty ext makes substr throw
    // std::out_of_range.
    return named_child<QCheckBox>(*ext_checkboxes_frame,
                                  QString::fromStdString("chk_" + ext.substr(1)));
}

// The order prompts, window, ui matters: each is built from the one before, and destruction runs
// in reverse, so the window goes before the prompts it was given.
WindowFixture::WindowFixture(bool shown)
    : window(std::make_unique<MainAppGUI>(prompts)), ui(*window) {
    if (shown)
        window->show();
}
WindowFixture::~WindowFixture() = default;

QColor pixel_of(QWidget* widget, int x, int y) {
    widget->ensurePolished();
    return widget->grab().toImage().pixelColor(x, y);
}

QColor text_colour(QWidget* widget) {
    // A widget not yet shown may not have its style applied, and its palette could then give
    // another colour.
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

void choose_image(WindowFixture& f, const std::string& path) {
    // The answer must be queued before the click, because click() runs the connected slots before
    // it returns and an empty queue reads as a cancelled dialog.
    f.prompts.open_file_answers.push_back(QString::fromStdString(path));
    f.ui.btn_load_image->click();
}

bool wait_for_box(WindowFixture& f, const QString& title, int count,
                  std::chrono::milliseconds timeout) {
    // The count covers every record since the fixture was made, dialogs included, so waiting for a
    // second box of the same title needs count 2.
    return wait_until([&] { return f.prompts.count_titled(title) >= count; }, timeout);
}

// A text cut off in its widget, or "" when it fits.
std::string cut_text(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap().isNull() ||
            dynamic_cast<PreviewLabel*>(label))
            return {};
        const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                          -label->margin(), -label->margin());
        const QFontMetrics metrics(label->font());
        // Wrapped text is laid out at the label's width with practically unlimited height, so the
        // result shows the height it needs; a single long word can still exceed the width.
        const QSize need = label->wordWrap() ? metrics
                                                   .boundingRect(QRect(0, 0, room.width(), 100000),
                                                                 Qt::TextWordWrap, label->text())
                                                   .size()
                                             : metrics.size(0, label->text());
        if (need.width() > room.width() || need.height() > room.height())
            return label->text().toStdString();
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        // The size hint includes padding and any icon, so a button smaller than its hint is
        // reported even if the text alone would fit.
        if (w->width() < w->sizeHint().width() || w->height() < w->sizeHint().height())
            return button->text().toStdString();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
        // Allows 16 pixels beyond the title: a 90-pixel title needs 106, so a box 100 wide is
        // reported as cutting it.
        if (box->width() < QFontMetrics(box->font()).horizontalAdvance(box->title()) + 16)
            return box->title().toStdString();
    }
    return {};
}

} // namespace reelsift::test
