// The main window's construction: its state, the engine and the previewer on one queue, the
// theme, the panels in their stacking order and the message pump's timer.
#include "main_window.h"

#include <atomic>
#include <mutex>

#include <QComboBox>
#include <QMetaObject>
#include <QTimer>
#include <QVBoxLayout>

#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "video_previewer.h"
#include "widgets.h"

namespace reelsift {

// Posts at most one wake-up at a time to the window's thread, and none once the window is
// being destroyed (a queued call to a destroyed window is dropped by Qt).
//
// The posting thread holds one lock shared by every window while Qt queues the call, and the
// call takes that lock before it reads what it was given. Qt's queue already orders the two,
// but with a lock of its own inside Qt's libraries, which thread checkers do not see; this
// lock makes the same order visible to them.
struct MainAppGUI::QueueWake {
    MainAppGUI* window = nullptr;
    std::atomic<bool> posted{false};

    static std::mutex& lock() {
        static std::mutex mutex;
        return mutex;
    }
    void post() {
        if (posted.exchange(true))
            return;
        std::lock_guard held(lock());
        if (MainAppGUI* target = window) {
            QMetaObject::invokeMethod(
                target,
                [this, target] {
                    { std::lock_guard seen(lock()); }
                    posted = false;
                    target->_on_queue_wake();
                },
                Qt::QueuedConnection);
        }
    }
    void forget_window() {
        std::lock_guard held(lock());
        window = nullptr;
    }
};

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
    queue_wake_ = std::make_shared<QueueWake>();
    queue_wake_->window = this;
    msg_queue->set_reader_call([wake = queue_wake_] { wake->post(); });

    _refresh_drive_list();

    // The window cannot be made smaller than its layout needs (with the style sheet's fonts
    // and paddings), nor than the given minimum.
    ensurePolished();
    // The source list is 35 characters wide where the row has room, and gives way to 21.
    combo_drives->ensurePolished();
    combo_drives->setMinimumWidth(combo_drives->sizeHint().width() * 3 / 5);
    setMinimumSize(minimumSize().expandedTo(minimumSizeHint()));
    // The keyboard starts at the source list, the first step of a scan.
    combo_drives->setFocus(Qt::OtherFocusReason);
}

MainAppGUI::~MainAppGUI() {
    // Workers may still post (a preview being made outlives the window): from here on their
    // wake-ups reach nothing.
    msg_queue->set_reader_call({});
    queue_wake_->forget_window();
}

} // namespace reelsift
