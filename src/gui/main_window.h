// The program's main window: the themed panels, the scan controls and the 100 ms message pump,
// the details pane of the selected item, the menus and the promotional banner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>

#include "carver/messages/messages.h"
#include "carver/model/item_records.h"
#include "carver/model/scan_options.h"
#include "item_table_model.h"
#include "time_left.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace reelsift {

class ResultsTable;
class ThumbnailGrid;

class PreviewLabel;
class Prompts;
class VideoCarverEngine;
class VideoPreviewer;
class WeightedSplitter;

inline constexpr int kPollIntervalMs = 100;
// The most messages one pump run applies. A run that stops there (a scan is posting faster than
// one run takes) schedules the next at once, so the event loop gets its turn between runs and the
// window keeps up.
inline constexpr std::size_t kPumpRunMessages = 20000;
// While a scan is under way, a run that empties the queue schedules the next after this much,
// so the scan's last messages (and its completion box) are not held back by the interval.
inline constexpr int kScanPollIntervalMs = 10;
// A scan waits while this many messages are queued for the window: what the fastest scan posts
// between two pump runs, so the interval does not cap how fast the window fills.
inline constexpr std::size_t kWindowQueueBound = 262144;

// The program's top-level window. The icon name, the title and the sizes are set on it; the
// QApplication is not part of the window. Every widget that an operation touches carries its
// field name as its objectName, which is how tests and tools find it.
class MainAppGUI : public QMainWindow {
public:
    explicit MainAppGUI(Prompts& prompts, QWidget* parent = nullptr);
    ~MainAppGUI() override;

    MainAppGUI(const MainAppGUI&) = delete;
    MainAppGUI& operator=(const MainAppGUI&) = delete;

    // --- the operations behind the buttons and menu entries ---
    void _refresh_drive_list();
    void _browse_image_file();
    void _set_all_exts(bool state);
    std::vector<std::string> _get_selected_extensions() const;
    void _start_scan();
    void _toggle_pause();
    void _stop_scan();
    void _create_demo_disk();
    void _recover_selected_files();
    void _show_help_guide();
    void _show_about_dialog();
    // Ends the event loop without closing the window ("❌ Salir").
    void _quit();

    // One run of the message pump: drains the queue and applies each message. The pump's
    // single-shot timer calls it, and it restarts that timer when it ends.
    void _poll_queue();

    // --- what the window holds besides its widgets ---
    // The queue the scan and preview workers post to.
    MessageQueue& message_queue() const { return *msg_queue; }
    VideoCarverEngine& engine() const { return *carver_engine; }
    // The records of the found items, by id.
    const CarvedItemStore& carved_items() const { return carved_items_data; }
    // The thumbnail shown; null until the first one comes.
    const QPixmap& preview_image() const { return current_preview_img; }
    // The panels in their stacking order (header, banner, config, split, progress, bottom).
    const std::vector<QWidget*>& panels() const { return panels_; }
    // Replaces the test of whether the process may read a drive's raw sectors (made on
    // Windows only; an empty function makes no test). A test that throws counts as "yes".
    void set_admin_check(std::function<bool()> check) { has_admin_rights = std::move(check); }

private:
    // --- build operations (called once by the constructor) ---
    void _setup_theme_styles();
    void _build_menu_bar();
    void _build_header_panel();
    void _build_promotional_banner();
    void _build_config_panel();
    void _build_main_split_panel();
    void _build_progress_panel();
    void _build_bottom_status_panel();
    // Adds a built panel to the bottom of the stack, with the given space above and below it;
    // only the split panel has a stretch.
    void _add_panel(QWidget* panel, int space_above, int space_below, int stretch = 0);

    // Selects the source option of the image file `path`, adding it first if it is not listed.
    void _select_image_option(const QString& path);

    // --- message pump ---
    // While a scan is under way the queue tells the window when a message lands in the empty
    // queue or the scan waits for room; the pump then runs at once instead of at its timer.
    struct QueueWake;
    void _on_queue_wake();
    void _apply_message(WorkerMessage& message);
    void _flush_rows();
    // Whether a run inside a scan or a flood shows the rows gathered so far (see _poll_queue).
    bool _rows_due() const;
    void _set_idle_buttons();
    // Fits the table's columns into its width: each at its given width where the width allows,
    // narrower where it does not but never narrower than its heading and texts; the last one
    // takes the spare width. A column the user has sized keeps that size.
    void _fit_columns();
    void _fit_columns_once();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // --- selection details and preview ---
    void _on_tree_select();
    void _show_preview(const PreviewRecord& record);

    // --- state ---
    Prompts& prompts;
    std::shared_ptr<MessageQueue> msg_queue;
    std::shared_ptr<QueueWake> queue_wake_;
    std::unique_ptr<VideoCarverEngine> carver_engine;
    std::unique_ptr<VideoPreviewer> previewer;
    std::map<std::string, QCheckBox*> extension_vars; // key -> its check box (tick state)
    CarvedItemStore carved_items_data;                // item id -> record, and the table's rows
    QPixmap current_preview_img;                      // null until the first thumbnail
    std::function<bool()> has_admin_rights;

    // --- widgets the operations touch ---
    QComboBox* combo_drives = nullptr;
    QFrame* ext_checkboxes_frame = nullptr;
    QPushButton* btn_refresh = nullptr;
    QPushButton* btn_load_image = nullptr;
    QPushButton* btn_select_all = nullptr;
    QPushButton* btn_deselect_all = nullptr;
    QPushButton* btn_start = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;
    WeightedSplitter* main_split = nullptr;
    ResultsTable* tree = nullptr;
    ItemTableModel* tree_model = nullptr;
    // The same rows as thumbnails, with the table's selection; one of the two is shown.
    ThumbnailGrid* thumbnail_grid = nullptr;
    QStackedWidget* results_stack = nullptr;
    QPushButton* btn_view_list = nullptr;
    QPushButton* btn_view_grid = nullptr;
    QFrame* preview_canvas_frame = nullptr;
    PreviewLabel* lbl_preview_img = nullptr;
    QLabel* lbl_det_id = nullptr;
    QLabel* lbl_det_format = nullptr;
    QLabel* lbl_det_offset = nullptr;
    QLabel* lbl_det_size = nullptr;
    QLabel* lbl_det_fragments = nullptr; // shown only for an item read in more than one run
    QLabel* lbl_det_confidence = nullptr;
    QLabel* lbl_det_name = nullptr; // shown only for an item that a file system named
    QLabel* lbl_preview_status = nullptr;
    QLabel* lbl_scan_status = nullptr;
    QLabel* lbl_scan_pct = nullptr;
    QProgressBar* scan_progressbar = nullptr;
    QLabel* lbl_metric_offset = nullptr;
    QLabel* lbl_metric_speed = nullptr;
    QLabel* lbl_metric_eta = nullptr; // the time left; blank outside a scan's estimates
    QLabel* lbl_metric_found = nullptr;
    QPushButton* btn_recover = nullptr;
    QPushButton* btn_promo_free = nullptr;
    QPushButton* btn_promo_buy = nullptr;
    QAction* act_exact_sizes = nullptr;     // ticked: the next scan walks whole structures
    SizeMode scan_sizes = SizeMode::header; // the size mode of the scan the table shows
    TimeLeftEstimate time_left_;            // of the scan under way
    QAction* act_free_space = nullptr;      // ticked: the next scan reads free space only
    QTimer* poll_timer = nullptr;           // single shot; restarted at the end of every pump run
    // Messages the pump took from the queue; those from pump_next_ on are still to be applied.
    std::vector<WorkerMessage> pump_batch_;
    std::size_t pump_next_ = 0;
    std::chrono::steady_clock::time_point
        rows_shown_at_{};           // the end of the table's last row insertion
    bool scan_in_progress_ = false; // a scan was started and its FINISHED or ERROR not applied
    bool pump_running_ = false;     // inside _poll_queue (which a box it opens can prolong)
    QPointer<QDialog> help_window;  // the open usage guide, if any

    std::vector<QWidget*> panels_;
    QVBoxLayout* stack_ = nullptr;
    CarvedItemStore::Extremes fitted_extremes_; // what the columns were last fitted to
    std::array<int, ItemTableModel::COLUMN_COUNT> user_widths_{}; // 0: not sized by the user
    bool fitting_columns_ = false; // set while _fit_columns sizes the sections itself
    bool refit_columns_ = false;   // the viewport changed while they were being sized
};

} // namespace reelsift
