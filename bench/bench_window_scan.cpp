// The window scanning an image from start to the completion box: how long that takes, how long
// the event loop was held at most (the lateness of a 10 ms timer), and the peak RSS.
//   bench_window_scan IMAGE
// Loads IMAGE as the source through the image dialog's operation, presses start with all formats
// selected, and prints one line:
//   seconds=S items=N max_block_ms=B timer_ticks=T rss_mib=M
// Runs the real window on the offscreen platform; prints figures, sets no targets.
#include <chrono>
#include <cstdio>

#include <sys/resource.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "application.h"
#include "carver/platform/memory.h"
#include "main_window.h"
#include "recording_prompts.h"

namespace {

using namespace reelsift;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::keep_batches_in_the_heap(); // as the program does at its start
    ReelsiftApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_window_scan IMAGE\n");
        return 2;
    }
    test::RecordingPrompts prompts;
    prompts.open_file_answers.push_back(QString::fromLocal8Bit(argv[1]));
    MainAppGUI window(prompts);
    window.show();
    QApplication::processEvents();
    window._browse_image_file();

    Clock::time_point started{}, finished{};
    bool done = false;
    QString failure;
    prompts.on_prompt = [&](const test::PromptRecord& record) {
        if (record.kind == QStringLiteral("information") &&
            record.title == QStringLiteral("Escaneo Completado")) {
            finished = Clock::now();
            done = true;
        } else if (record.kind != QStringLiteral("open_file")) {
            failure = record.title + QStringLiteral(": ") + record.text;
            done = true;
        }
        if (done)
            QTimer::singleShot(0, &app, &QApplication::quit);
    };

    // The event loop's lateness: a 10 ms timer that measures the gap since its last run.
    constexpr int kTickMs = 10;
    double max_block = 0;
    long ticks = 0;
    Clock::time_point last_tick = Clock::now();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        const double late = ms(now - last_tick) - kTickMs;
        if (!done && late > max_block)
            max_block = late;
        last_tick = now;
        ++ticks;
    });

    QTimer::singleShot(0, [&] {
        last_tick = Clock::now();
        ticker.start(kTickMs);
        started = Clock::now();
        window.findChild<QPushButton*>(QStringLiteral("btn_start"))->click();
    });
    app.exec();
    ticker.stop();

    if (!failure.isEmpty()) {
        std::fprintf(stderr, "bench_window_scan: %s\n", qPrintable(failure));
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const int rows =
        window.findChild<QAbstractItemView*>(QStringLiteral("tree"))->model()->rowCount();
    std::printf("seconds=%.3f items=%d max_block_ms=%.1f timer_ticks=%ld rss_mib=%.1f\n",
                ms(finished - started) / 1000.0, rows, max_block, ticks,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
