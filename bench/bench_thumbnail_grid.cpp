// The results grid over a scan's items: how long the thumbnails of one screen take to come,
// at the top and in the middle of the results, how long the longest step of a fast scroll
// through all of them holds the interface, and what the thumbnail cache holds.
//   bench_thumbnail_grid IMAGE
// Scans IMAGE in the real window (offscreen, 1280 x 800), shows the grid and prints one line:
//   items=N cells=C workers=W first_screen_s=S middle_screen_s=S longest_scroll_step_ms=M
//   cache_thumbs=T cache_limit=L cache_mib=B
// Prints figures, sets no targets.
#include <chrono>
#include <cstdio>

#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "application.h"
#include "carver/platform/memory.h"
#include "main_window.h"
#include "recording_prompts.h"
#include "thumbnail_grid.h"

namespace {

using namespace reelsift;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the event loop until every cell in view has its thumbnail and no work is out.
bool wait_filled(ThumbnailGrid& grid, const MainAppGUI& window, double timeout_s) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        bool filled = grid.first_visible_item() >= 0 && grid.loader().pending() == 0;
        for (int item = grid.first_visible_item(); filled && item <= grid.last_visible_item();
             ++item) {
            const CarvedItemRecord r =
                window.carved_items().row_record(static_cast<std::size_t>(item));
            filled = grid.loader().find(
                         ThumbnailRequest{r.source, r.offset_dec, r.ext, SizeMode::header, r.id}
                             .key()) != nullptr;
        }
        if (filled)
            return true;
        if (seconds_since(start) > timeout_s)
            return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::keep_batches_in_the_heap();
    ReelsiftApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_thumbnail_grid IMAGE\n");
        return 2;
    }
    test::RecordingPrompts prompts;
    prompts.open_file_answers.push_back(QString::fromLocal8Bit(argv[1]));
    MainAppGUI window(prompts);
    window.resize(1280, 800);
    window.show();
    QApplication::processEvents();
    window._browse_image_file();
    bool done = false;
    prompts.on_prompt = [&](const test::PromptRecord& record) {
        if (record.kind != QStringLiteral("open_file"))
            done = true;
    };
    window.findChild<QPushButton*>(QStringLiteral("btn_start"))->click();
    while (!done)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    auto* grid = window.findChild<ThumbnailGrid*>(QStringLiteral("thumbnail_grid"));
    const int items = grid->model()->rowCount();
    if (items == 0) {
        std::fprintf(stderr, "bench_thumbnail_grid: the scan found no items\n");
        return 1;
    }

    Clock::time_point t = Clock::now();
    window.findChild<QPushButton*>(QStringLiteral("btn_view_grid"))->click();
    if (!wait_filled(*grid, window, 300)) {
        std::fprintf(stderr, "bench_thumbnail_grid: the first screen did not fill\n");
        return 1;
    }
    const double first_screen = seconds_since(t);
    const int cells = grid->last_visible_item() - grid->first_visible_item() + 1;

    QScrollBar* bar = grid->verticalScrollBar();
    t = Clock::now();
    bar->setValue(bar->maximum() / 2);
    if (!wait_filled(*grid, window, 300)) {
        std::fprintf(stderr, "bench_thumbnail_grid: the middle screen did not fill\n");
        return 1;
    }
    const double middle_screen = seconds_since(t);

    // A fast scroll through everything: each step moves the view and draws it.
    double longest_step = 0;
    for (int step = 0; step <= 200; ++step) {
        const Clock::time_point s = Clock::now();
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / 200));
        grid->viewport()->repaint();
        QApplication::processEvents();
        longest_step = std::max(longest_step, seconds_since(s) * 1000.0);
    }
    wait_filled(*grid, window, 300);

    std::printf("items=%d cells=%d workers=%d first_screen_s=%.3f middle_screen_s=%.3f "
                "longest_scroll_step_ms=%.1f cache_thumbs=%zu cache_limit=%zu cache_mib=%.2f\n",
                items, cells, grid->loader().workers(), first_screen, middle_screen, longest_step,
                grid->loader().cached(), grid->loader().cache_limit(),
                static_cast<double>(grid->loader().cache_bytes()) / 1048576.0);
    return 0;
}
