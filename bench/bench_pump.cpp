// The window with millions of found items: how long the message pump takes to apply them, what
// each item costs in memory, and how long selecting all rows, the details update that follows,
// a selection change inside the large selection, and emptying the table (a new scan) take.
//   bench_pump [COUNT...]        default: 1000000 10000000
// Runs the real window on the offscreen platform; prints figures, sets no targets.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTimer>

#include "application.h"
#include "main_window.h"
#include "recording_prompts.h"
#include "results_table.h"

namespace {

using namespace reelsift;
using Clock = std::chrono::steady_clock;

// Resident set size in bytes (Linux), after handing freed heap memory back.
double rss_bytes() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

template <class F> double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return seconds(Clock::now() - t0);
}

// Items arrive as a scan posts them, in bursts that one pump run applies; a burst is what
// about 100 ms of a fast scan of a transport stream finds.
constexpr long kBurst = 250000;

void run(long count) {
    test::RecordingPrompts prompts; // no box is shown: no scan runs
    MainAppGUI window(prompts);
    window.show();
    for (QTimer* timer : window.findChildren<QTimer*>())
        timer->stop(); // the pump runs are started by hand below
    auto* tree =
        dynamic_cast<ResultsTable*>(window.findChild<QAbstractItemView*>(QStringLiteral("tree")));
    auto* details_id = window.findChild<QLabel*>(QStringLiteral("lbl_det_id"));
    QApplication::processEvents();

    const double rss_baseline = rss_bytes();
    const std::string source = "/srv/evidence/camera_card_64gb.img";
    double pump = 0, view = 0;
    for (long first = 1; first <= count; first += kBurst) {
        const long last = std::min(count, first + kBurst - 1);
        for (long i = first; i <= last; ++i)
            window.message_queue().put(WorkerMessage::carved_item(
                CarvedVideoItem(i, ".ts", 1048576ULL + 188ULL * static_cast<std::uint64_t>(i),
                                15728640, source)
                    .to_dict()));
        pump += timed([&] {
            while (!window.message_queue().empty()) // a run takes a bounded share
                window._poll_queue();
        });
        view += timed([&] { QApplication::processEvents(); });
    }
    const double rss_after = rss_bytes();
    const double n = static_cast<double>(count);

    std::printf("%9ld items: pump runs %.3f s in all (%.3f us/item), view updates %.3f s; "
                "rows %d\n",
                count, pump, pump * 1e6 / n, view, tree->model()->rowCount());
    std::printf("%9s  memory: %.1f B/item kept by the window (RSS delta), of which %.1f B/item "
                "the item store\n",
                "", (rss_after - rss_baseline) / n,
                static_cast<double>(window.carved_items().memory_bytes()) / n);

    QItemSelectionModel* selection = tree->selectionModel();
    const double select_all = timed([&] { tree->selectAll(); });
    const double select_paint = timed([&] { QApplication::processEvents(); });
    const QString shown = details_id->text();
    // The details update alone: the handler the selection change runs, with all rows selected.
    const double details = timed([&] { emit selection->selectionChanged({}, {}); });
    const double deselect_one = timed([&] {
        selection->select(tree->model()->index(0, 0),
                          QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    });
    const QString after_deselect = details_id->text();
    const double clear_selection = timed([&] {
        tree->clearSelection();
        QApplication::processEvents();
    });
    std::printf("%9s  select all %.4f s (+ repaint %.4f s), details after select-all %.6f s "
                "(%s), Ctrl-deselect of the top row %.4f s (%s), clear selection %.4f s\n",
                "", select_all, select_paint, details, qPrintable(shown), deselect_one,
                qPrintable(after_deselect), clear_selection);

    // A new scan empties the table first; its source does not exist, so it ends at once.
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("combo_drives"));
    combo->addItem(QStringLiteral("FILE: /nonexistent/reelsift-bench.img"));
    combo->setCurrentIndex(combo->count() - 1);
    tree->selectAll();
    const double clearing = timed([&] { window._start_scan(); });
    const double clear_paint = timed([&] { QApplication::processEvents(); });
    const double rss_cleared = rss_bytes();
    std::printf("%9s  emptying the table (start of a new scan) %.4f s (+ repaint %.4f s); "
                "memory still held after it %.1f B/item of before (%.0f kB)\n",
                "", clearing, clear_paint, (rss_cleared - rss_baseline) / n,
                (rss_cleared - rss_baseline) / 1024.0);
    while (window.message_queue().get_nowait()) {
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ReelsiftApplication app(argc, argv);
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::strtol(argv[i], nullptr, 10));
    if (counts.empty())
        counts = {1000000, 10000000};
    for (long count : counts)
        run(count);
    return 0;
}
