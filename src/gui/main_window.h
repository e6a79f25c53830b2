// The program's main window: the themed panels, the scan controls and the 100 ms message pump,
// the details pane of the selected item, the menus and the promotional banner.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QSplitter>

#include "engine.h"
#include "messages.h"
#include "signatures.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace reelsift {

class ItemTableModel;
class Prompts;
class VideoPreviewer;

// The palette of the dark theme.
inline constexpr const char* BG_COLOR = "#1E1E2E";
inline constexpr const char* CARD_COLOR = "#25263A";
inline constexpr const char* BORDER_COLOR = "#313244";
inline constexpr const char* TEXT_COLOR = "#CDD6F4";
inline constexpr const char* ACCENT_BLUE = "#89B4FA";
inline constexpr const char* ACCENT_GREEN = "#A6E3A1";
inline constexpr const char* ACCENT_RED = "#F38BA8";
inline constexpr const char* ACCENT_ORANGE = "#FAB387"; // paused scan, preview loading

inline constexpr int kPollIntervalMs = 100;
inline constexpr int kPreviewWidth = 340;
inline constexpr int kPreviewHeight = 220;

// Captions that other texts quote.
inline constexpr const char* kLoadImageCaption = "📁 Cargar Imagen (.img / .raw)";
inline constexpr const char* kImageOptionPrefix = "FILE: ";

// The usage guide's text, 45 lines joined with '\n'.
QString guide_text();
// The about box's text, 8 lines joined with '\n'.
QString about_text();
// The five-line warning shown when a drive scan lacks administrator rights.
QString admin_warning_text(const QString& drive);

// The thumbnail's label. At the window's default size the pane is shorter than a full
// thumbnail plus the details below it, so the picture is shown shrunk (never enlarged) to the
// space the label has, and the label does not ask the layout for the picture's size.
class PreviewLabel : public QLabel {
public:
    using QLabel::QLabel;
    void set_picture(const QPixmap& picture);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit();
    QPixmap picture_;
};

// A horizontal split pane whose panes share any change of its width by their weights, as
// 3 : 2 for the results and the preview.
class WeightedSplitter : public QSplitter {
public:
    WeightedSplitter(int left_weight, int right_weight);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int left_weight_;
    int right_weight_;
};

// `root` is the window itself: MainAppGUI is the program's top-level window, and the icon
// name, the title and the sizes are set on it. The QApplication is not part of the window.
class MainAppGUI : public QMainWindow {
public:
    explicit MainAppGUI(Prompts& prompts, QWidget* parent = nullptr);
    ~MainAppGUI() override;

    MainAppGUI(const MainAppGUI&) = delete;
    MainAppGUI& operator=(const MainAppGUI&) = delete;

    // --- state ---
    QMainWindow* root = nullptr;
    Prompts& prompts;
    std::shared_ptr<MessageQueue> msg_queue;
    std::unique_ptr<VideoCarverEngine> carver_engine;
    std::unique_ptr<VideoPreviewer> previewer;
    std::map<std::string, QCheckBox*> extension_vars; // key -> its check box (tick state)
    std::map<std::int64_t, CarvedItemRecord> carved_items_data;
    QPixmap current_preview_img; // null until the first thumbnail

    // Whether the process may read a drive's raw sectors. Set on Windows only (elsewhere no
    // test is made); a test that throws counts as "yes".
    std::function<bool()> has_admin_rights;

    // --- widgets other operations touch ---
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
    QTableView* tree = nullptr;
    ItemTableModel* tree_model = nullptr;
    QFrame* preview_canvas_frame = nullptr;
    PreviewLabel* lbl_preview_img = nullptr;
    QLabel* lbl_det_id = nullptr;
    QLabel* lbl_det_format = nullptr;
    QLabel* lbl_det_offset = nullptr;
    QLabel* lbl_det_size = nullptr;
    QLabel* lbl_det_confidence = nullptr;
    QLabel* lbl_preview_status = nullptr;
    QLabel* lbl_scan_status = nullptr;
    QLabel* lbl_scan_pct = nullptr;
    QProgressBar* scan_progressbar = nullptr;
    QLabel* lbl_metric_offset = nullptr;
    QLabel* lbl_metric_speed = nullptr;
    QLabel* lbl_metric_found = nullptr;
    QPushButton* btn_recover = nullptr;
    QPushButton* btn_promo_free = nullptr;
    QPushButton* btn_promo_buy = nullptr;
    QTimer* poll_timer = nullptr;  // single shot; restarted at the end of every pump run
    QPointer<QDialog> help_window; // the open usage guide, if any

    // The panels in their stacking order (header, banner, config, split, progress, bottom).
    std::vector<QWidget*> panels;

    // --- build operations (called once by the constructor) ---
    void _setup_theme_styles();
    void _build_menu_bar();
    void _build_header_panel();
    void _build_promotional_banner();
    void _build_config_panel();
    void _build_main_split_panel();
    void _build_progress_panel();
    void _build_bottom_status_panel();

    // --- scan control and message pump ---
    void _refresh_drive_list();
    void _browse_image_file();
    void _set_all_exts(bool state);
    std::vector<std::string> _get_selected_extensions() const;
    void _start_scan();
    void _toggle_pause();
    void _stop_scan();
    void _poll_queue();
    void _create_demo_disk();

    // --- selection details, preview, recovery ---
    void _on_tree_select();
    void _show_preview(const PreviewRecord& record);
    void _recover_selected_files();
    QDialog* _show_success_conversion_popup(std::uint64_t count, std::uint64_t bytes,
                                            const QString& dest_dir);

    // --- menus, guide, about ---
    void _show_help_guide();
    void _show_about_dialog();
    // Ends the event loop without closing the window ("❌ Salir").
    void _quit();

private:
    void _apply_message(WorkerMessage& message, std::vector<std::int64_t>& new_rows);
    void _flush_rows(std::vector<std::int64_t>& new_rows);
    void _set_idle_buttons();

    QVBoxLayout* stack_ = nullptr;
};

// Sets a label's text colour, keeping the rest of its style.
void set_label_colour(QLabel* label, const char* colour);

} // namespace reelsift
