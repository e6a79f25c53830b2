// The main window's construction: its state, the engine and the previewer on one queue, the
// theme, the panels in their stacking order and the message pump's timer.
#include "main_window.h"

#include <QComboBox>
#include <QTimer>
#include <QVBoxLayout>

#include "engine.h"
#include "platform/platform.h"
#include "video_previewer.h"
#include "widgets.h"

namespace reelsift {

MainAppGUI::MainAppGUI(Prompts& prompts_, QWidget* parent)
    : QMainWindow(parent), prompts(prompts_) {
    setObjectName(QStringLiteral("root"));
    setWindowTitle(QStringLiteral("REELSIFT PRO 2026 - Recuperador Avanzado de Video"));
    resize(1280, 800);
    setMinimumSize(1024, 700);

    msg_queue = std::make_shared<MessageQueue>();
    msg_queue->set_bound(kWindowQueueBound);
    carver_engine = std::make_unique<VideoCarverEngine>(msg_queue);
    previewer = std::make_unique<VideoPreviewer>(msg_queue, kPreviewWidth, kPreviewHeight);
    if constexpr (platform::kIsWindows)
        has_admin_rights = [] { return platform::is_user_admin(); };

    _setup_theme_styles();

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    stack_ = new QVBoxLayout(central);
    stack_->setContentsMargins(10, 0, 10, 0); // every panel: 10 left and right
    stack_->setSpacing(0);
    setCentralWidget(central);

    _build_menu_bar();
    _build_header_panel();
    _build_promotional_banner();
    _build_config_panel();
    _build_main_split_panel();
    _build_progress_panel();
    _build_bottom_status_panel();

    poll_timer = new QTimer(this);
    poll_timer->setObjectName(QStringLiteral("poll_timer"));
    poll_timer->setSingleShot(true);
    poll_timer->setInterval(kPollIntervalMs);
    connect(poll_timer, &QTimer::timeout, this, &MainAppGUI::_poll_queue);
    poll_timer->start();

    _refresh_drive_list();

    // The window cannot be made smaller than its layout needs (with the style sheet's fonts
    // and paddings), nor than the given minimum.
    ensurePolished();
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    // The keyboard starts at the source list, the first step of a scan.
    combo_drives->setFocus(Qt::OtherFocusReason);
}

MainAppGUI::~MainAppGUI() = default;

} // namespace reelsift
