// How long one run of the window's message pump takes to apply a burst of found items, and
// what each item costs in memory (the record kept by the window plus its table row).
//   bench_pump [COUNT...]        default: 100000 1000000
// Runs the real window on the offscreen platform; prints figures, sets no targets.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

#include <QApplication>
#include <QTableView>
#include <QTimer>

#include "application.h"
#include "main_window.h"
#include "prompts.h"

namespace {

using namespace reelsift;
using Clock = std::chrono::steady_clock;

class SilentPrompts : public Prompts {
public:
    void information(QWidget*, const QString&, const QString&) override {}
    void warning(QWidget*, const QString&, const QString&) override {}
    void error(QWidget*, const QString&, const QString&) override {}
    QString open_file(QWidget*, const QString&, const QString&) override { return {}; }
    QString choose_folder(QWidget*, const QString&) override { return {}; }
    void open_url(const QString&) override {}
};

// Resident set size in bytes (Linux).
double rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void run(long count) {
    SilentPrompts prompts;
    MainAppGUI window(prompts);
    window.show();
    window.findChild<QTimer*>("poll_timer")->stop(); // runs are started by hand below
    QApplication::processEvents();

    // Transport-stream items, one per 188-byte packet, as a real disk gives them.
    malloc_trim(0);
    const double rss_baseline = rss_bytes();
    std::vector<WorkerMessage> messages;
    messages.reserve(static_cast<std::size_t>(count));
    const std::string source = "/srv/evidence/camera_card_64gb.img";
    for (long i = 1; i <= count; ++i)
        messages.push_back(WorkerMessage::carved_item(
            CarvedVideoItem(i, ".ts", 1048576ULL + 188ULL * static_cast<std::uint64_t>(i), 15728640,
                            source)
                .to_dict()));
    for (WorkerMessage& m : messages)
        window.message_queue().put(std::move(m));
    messages.clear();
    messages.shrink_to_fit();
    malloc_trim(0);
    const double rss_queued = rss_bytes();

    const auto t0 = Clock::now();
    window._poll_queue();
    const auto t1 = Clock::now();
    QApplication::processEvents(); // the view lays out and paints the new rows
    const auto t2 = Clock::now();
    window.findChild<QTableView*>("tree")->scrollToBottom();
    QApplication::processEvents();
    const auto t3 = Clock::now();
    malloc_trim(0);
    const double rss_after = rss_bytes();

    std::printf("%9ld items: pump run %.3f s (%.2f us/item), view update %.3f s, "
                "scroll to end %.3f s; rows %d\n",
                count, seconds(t1 - t0), seconds(t1 - t0) * 1e6 / static_cast<double>(count),
                seconds(t2 - t1), seconds(t3 - t2),
                window.findChild<QTableView*>("tree")->model()->rowCount());
    std::printf("%9s  memory (RSS delta / items): %.0f B/item while queued as messages, "
                "%.0f B/item kept by the window after the run (records and table rows)\n",
                "", (rss_queued - rss_baseline) / static_cast<double>(count),
                (rss_after - rss_baseline) / static_cast<double>(count));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ReelsiftApplication app(argc, argv);
    std::vector<long> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::strtol(argv[i], nullptr, 10));
    if (counts.empty())
        counts = {100000, 1000000};
    for (long count : counts)
        run(count);
    return 0;
}
