// The message pump: its timer, whole-queue runs, how each kind is applied, failures inside a
// run, and the boxes that hold a run while open.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "gui_test_support.h"
#include "results_table.h"
#include "theme.h"
#include "time_left.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

// Builds the record through `CarvedVideoItem` and `to_dict()`, so the tests queue what that
// conversion yields and not fields filled in by hand. The id and the offset are what the tests
// tell items apart by; the extension is passed in lower case, and the table shows it in capitals.
CarvedItemRecord item(std::int64_t id, std::uint64_t offset, const char* ext = ".mp4") {
    return CarvedVideoItem(id, ext, offset, 24, "/tmp/demo.img").to_dict();
}

// The total is fixed at 15 MiB (15 * 1048576 = 15728640 bytes). The percentage and the speed are
// taken as given and not worked out from the offset, so a caller may pass figures that do not
// agree, but the time left is derived from the total less the offset and needs a sensible offset.
ProgressRecord progress(std::uint64_t offset, double pct, double speed, std::int64_t count) {
    ProgressRecord p;
    p.current_offset = offset;
    p.total_bytes = 15728640;
    p.percentage = pct;
    p.speed_mbps = speed;
    p.count = count;
    return p;
}

TEST(Pump, FirstRunComes100msAfterConstructionAndEachRunReschedules) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    ASSERT_TRUE(ui.poll_timer->isActive());
    EXPECT_TRUE(ui.poll_timer->isSingleShot());
    EXPECT_EQ(ui.poll_timer->interval(), 100);

    w.message_queue().put(WorkerMessage::status("uno"));
    ASSERT_TRUE(wait_until([&] { return ui.lbl_scan_status->text() == "Estado: uno"; }));
    EXPECT_TRUE(ui.poll_timer->isActive()); // the next run is already scheduled
    // The timer is single-shot, so this second text can appear only if the run that applied the
    // first one armed it again.
    w.message_queue().put(WorkerMessage::status("dos"));
    ASSERT_TRUE(wait_until([&] { return ui.lbl_scan_status->text() == "Estado: dos"; }));
}

TEST(Pump, OneRunDrainsTheQueueAndAddsTheRowsInOneInsertion) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    int insertions = 0;
    // The model emits `rowsInserted` once per insertion, whatever the number of rows, so the count
    // tells one batch of 500 from 500 single insertions.
    QObject::connect(ui.tree->model(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    for (std::int64_t id = 1; id <= 500; ++id)
        w.message_queue().put(WorkerMessage::carved_item(item(id, 1048576ULL + 188 * id, ".ts")));
    w.message_queue().put(WorkerMessage::progress(progress(1048576, 6.666, 812.345, 500)));
    // Called directly, without the event loop, so what follows is the work of exactly one run. The
    // 501 queued messages have to fit within `kPumpRunMessages`, or the queue would not be empty
    // afterwards.
    w._poll_queue();
    EXPECT_TRUE(w.message_queue().empty());
    EXPECT_EQ(insertions, 1);
    EXPECT_EQ(ui.tree->model()->rowCount(), 500);
    EXPECT_EQ(w.carved_items().size(), 500u);
    EXPECT_EQ(ui.tree->model()->index(0, 1).data().toString(), ".TS");
    EXPECT_EQ(ui.tree->model()->index(499, 0).data().toString(), "500");
    // The last item's offset is 1048576 + 188 * 500 = 1142576, shown in decimal with thousands
    // separators.
    EXPECT_EQ(ui.tree->model()->index(499, 3).data().toString(), "1,142,576");
}

TEST(Pump, AFloodIsTakenInBoundedRunsThatFollowAtOnceAndKeepTheOrder) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // With N for the limit, the queue holds 2N + 7 items and one status, 2N + 8 messages. The
    // first run takes N and leaves N + 8, the second leaves 8 and the third empties the queue.
    const auto total = static_cast<std::int64_t>(2 * kPumpRunMessages + 7);
    for (std::int64_t id = 1; id <= total; ++id)
        w.message_queue().put(WorkerMessage::carved_item(item(id, 4096ULL * id, ".ts")));
    w.message_queue().put(WorkerMessage::status("fin"));

    // One run returns to the event loop after its limit, shows what it took, and comes back
    // at once; the run that empties the queue waits the interval again.
    w._poll_queue();
    EXPECT_EQ(ui.tree->model()->rowCount(), static_cast<int>(kPumpRunMessages));
    EXPECT_EQ(w.message_queue().size(), kPumpRunMessages + 8);
    ASSERT_TRUE(ui.poll_timer->isActive());
    // With messages left the timer is armed with no delay, which still passes through the event
    // loop before the next run.
    EXPECT_EQ(ui.poll_timer->interval(), 0);

    int ticks_during_flood = 0; // other events the loop handles between the runs
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // A tick counts only while messages are waiting, so it must have fallen between two runs.
        // If the pump looped until the queue was empty without returning to the event loop, the
        // count would stay at 0.
        if (!w.message_queue().empty())
            ++ticks_during_flood;
    });
    ticker.start(0);
    ASSERT_TRUE(wait_until([&] { return ui.lbl_scan_status->text() == "Estado: fin"; }, 10s));
    EXPECT_GT(ticks_during_flood, 0);
    EXPECT_EQ(ui.poll_timer->interval(), kPollIntervalMs);
    ASSERT_EQ(ui.tree->model()->rowCount(), static_cast<int>(total));
    // The ids on both sides of the first run's limit are checked along with the first and the
    // last: a message lost, repeated or swapped where one run hands over to the next would shift
    // the rows from there on.
    for (const std::int64_t id : {std::int64_t{1}, static_cast<std::int64_t>(kPumpRunMessages),
                                  static_cast<std::int64_t>(kPumpRunMessages) + 1, total}) {
        const QModelIndex row = ui.tree->model()->index(static_cast<int>(id - 1), 0);
        EXPECT_EQ(row.data().toString(), QString::number(id));
    }
}

TEST(Pump, InsideAFloodRowsAreShownOncePerIntervalAlwaysInOrder) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    QAbstractItemModel& model = *ui.tree->model();
    // These 10N + 11 items and the closing status make 10N + 12 messages: ten full runs and an
    // eleventh with the last 12, hence the lower bound of 11 runs below.
    const auto total = static_cast<std::int64_t>(10 * kPumpRunMessages + 11);
    for (std::int64_t id = 1; id <= total; ++id)
        w.message_queue().put(WorkerMessage::carved_item(item(id, 4096ULL * id, ".ts")));
    w.message_queue().put(WorkerMessage::status("fin"));

    int runs = 0;
    std::vector<int> shown; // the row count after each insertion
    // This test never calls `_poll_queue()` itself, so the timer's timeouts stand for the runs.
    QObject::connect(ui.poll_timer, &QTimer::timeout, [&] { ++runs; });
    QObject::connect(
        &model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int, int last) {
            shown.push_back(model.rowCount());
            // Ids start at 1 and are queued in order, so row `last` must hold id `last + 1`. A gap
            // or a batch shown ahead of an earlier one breaks this at the insertion where it
            // happens.
            EXPECT_EQ(ui.tree_model->id_at(last), last + 1); // what is shown is the first rows
        });
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return ui.lbl_scan_status->text() == "Estado: fin"; }, 60s));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(model.rowCount(), static_cast<int>(total));
    // The flood's first run shows its rows at once, later runs once the interval has passed
    // since, and the run that ends the flood the rest.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), static_cast<int>(kPumpRunMessages));
    EXPECT_EQ(shown.back(), static_cast<int>(total));
    EXPECT_GE(runs, 11);
    // One insertion for the first run, one for the last, and at most one per whole interval in
    // between: a flood of 350 ms at an interval of 100 ms allows 2 + 3 = 5. Being derived from the
    // measured time, the bound also holds on a slow machine.
    EXPECT_LE(shown.size(),
              2 + static_cast<std::size_t>(elapsed / std::chrono::milliseconds(kPollIntervalMs)))
        << runs << " runs";
}

TEST(Pump, AppliesProgressAndStatusTexts) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // A colour set by hand beforehand, so the last check can tell that a status message changes
    // the text and leaves the colour alone.
    set_label_colour(ui.lbl_scan_status, "#FAB387");
    struct Case {
        ProgressRecord progress;
        const char* pct;
        const char* offset;
        const char* speed;
        const char* found;
        int bar;
    };
    // The label rounds while the bar drops the fraction: 6.6666 gives "6.7%" and 6, and 99.95
    // gives "100.0%" with the bar still at 99. Offsets are in hexadecimal, padded to ten digits,
    // with the size in units of 1048576 bytes: 1048576 is 0000100000 and 1.0 MB.
    const Case cases[] = {
        {progress(1048576, 6.6666, 812.345, 3), "6.7%", "Offset Actual: 0000100000 (1.0 MB)",
         "Velocidad: 812.35 MB/s", "Videos Encontrados: 3", 6},
        {progress(0x123456789AULL, 99.95, 0.004, 12345), "100.0%",
         "Offset Actual: 123456789A (74565.4 MB)", "Velocidad: 0.00 MB/s",
         "Videos Encontrados: 12345", 99},
        {progress(0, 0.0, 0.0, 0), "0.0%", "Offset Actual: 0000000000 (0.0 MB)",
         "Velocidad: 0.00 MB/s", "Videos Encontrados: 0", 0},
    };
    for (const Case& c : cases) {
        w.message_queue().put(WorkerMessage::progress(c.progress));
        w._poll_queue();
        EXPECT_EQ(ui.lbl_scan_pct->text(), c.pct);
        EXPECT_EQ(ui.lbl_metric_offset->text(), c.offset);
        EXPECT_EQ(ui.lbl_metric_speed->text(), c.speed);
        EXPECT_EQ(ui.lbl_metric_found->text(), c.found);
        EXPECT_EQ(ui.scan_progressbar->value(), c.bar);
    }
    w.message_queue().put(WorkerMessage::status("Iniciando escaneo en: x (0.01 GB total)..."));
    w._poll_queue();
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Iniciando escaneo en: x (0.01 GB total)...");
    EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), "#FAB387"); // colour kept
}

TEST(Pump, FinishedAndErrorReturnToIdleWithTheirBoxes) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // No scan runs here, so the buttons are put by hand into the state they have during one.
    // Otherwise the checks for the idle state could pass without the message doing anything.
    ui.btn_start->setEnabled(false);
    ui.btn_pause->setEnabled(true);
    ui.btn_stop->setEnabled(true);
    FinishRecord finish;
    finish.count = 0;
    finish.elapsed = 2.25;
    w.message_queue().put(WorkerMessage::finished(finish));
    w._poll_queue();
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Escaneo finalizado (0 videos encontrados)");
    EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), "#A6E3A1");
    // No progress message was queued: the finish itself takes the bar and the percentage to the
    // end.
    EXPECT_EQ(ui.scan_progressbar->value(), 100);
    EXPECT_EQ(ui.lbl_scan_pct->text(), "100.0%");
    EXPECT_TRUE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_pause->isEnabled());
    EXPECT_FALSE(ui.btn_stop->isEnabled());
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    EXPECT_EQ(f.prompts.boxes()[0].kind, "information");
    EXPECT_EQ(f.prompts.boxes()[0].title, "Escaneo Completado");
    // The elapsed time of 2.25 is exact in binary and lies midway between two tenths; the
    // formatting rounds such a tie to the even digit, giving 2.2 and not 2.3.
    EXPECT_EQ(f.prompts.boxes()[0].text, "El análisis de disco finalizó exitosamente.\n"
                                         "Se encontraron 0 fragmentos de video en 2.2 segundos.");

    // The finish above enabled this button, so it is disabled again to show that the error enables
    // it by itself.
    ui.btn_start->setEnabled(false);
    w.message_queue().put(WorkerMessage::error("Error durante el escaneo: disco perdido"));
    w._poll_queue();
    EXPECT_EQ(ui.lbl_scan_status->text(),
              "Estado: Error (Error durante el escaneo: disco perdido)");
    EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), "#F38BA8");
    EXPECT_TRUE(ui.btn_start->isEnabled());
    ASSERT_EQ(f.prompts.boxes().size(), 2u);
    EXPECT_EQ(f.prompts.boxes()[1].kind, "error");
    EXPECT_EQ(f.prompts.boxes()[1].title, "Error de Escaneo");
    // The box carries the message's bare text, while the status label wraps the same text in
    // "Estado: Error (...)".
    EXPECT_EQ(f.prompts.boxes()[1].text, "Error durante el escaneo: disco perdido");
}

TEST(TimeLeft, TextsInHoursMinutesAndSecondsRoundedUp) {
    // Seconds are rounded up before the form is chosen: 59.5 becomes 60 and so "1 min 00 s", not
    // "60 s". From an hour on the seconds are dropped, so 30 h and 59 s reads "30 h 0 min", and
    // hours are not turned into days. Seconds are padded to two digits after minutes, minutes
    // after hours are not. Negative input counts as 0.
    const std::pair<double, const char*> cases[] = {
        {0.0, "Tiempo restante: 0 s"},           {9.2, "Tiempo restante: 10 s"},
        {59.5, "Tiempo restante: 1 min 00 s"},   {245.0, "Tiempo restante: 4 min 05 s"},
        {4320.0, "Tiempo restante: 1 h 12 min"}, {30 * 3600.0 + 59, "Tiempo restante: 30 h 0 min"},
        {-3.0, "Tiempo restante: 0 s"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(time_left_text(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(TimeLeft, FollowsTheSmoothedSpeedNotTheLastSample) {
    TimeLeftEstimate estimate;
    EXPECT_FALSE(estimate.seconds_left());
    estimate.add(0.0, 1048576); // an interval that read nothing gives no speed
    EXPECT_FALSE(estimate.seconds_left());
    estimate.add(100.0, 100 * 1048576ULL);
    // 100 MiB left at 100 MiB/s. Had the zero sample above been kept as the first speed, this one
    // would be averaged with it and the result would be more than a second.
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(), 1.0); // the first speed stands alone
    // Repeating the same speed leaves the average at 100, which is the old value the formula below
    // relies on.
    estimate.add(100.0, 100 * 1048576ULL);
    estimate.add(1000.0, 100 * 1048576ULL); // one fast interval moves the figure a little
    const double smoothed =
        TimeLeftEstimate::kNewWeight * 1000.0 + (1.0 - TimeLeftEstimate::kNewWeight) * 100.0;
    EXPECT_DOUBLE_EQ(*estimate.smoothed_mbps(), smoothed);
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(), 100.0 / smoothed);
    // A steady speed wins over time.
    for (int i = 0; i < 100; ++i)
        estimate.add(1000.0, 100 * 1048576ULL);
    // 100 MiB at 1000 MiB/s take 0.1 s. A tolerance is needed because each sample only shrinks the
    // weight of the old speed and never quite removes it.
    EXPECT_NEAR(*estimate.seconds_left(), 0.1, 1e-6);
    estimate.reset();
    EXPECT_FALSE(estimate.seconds_left());
}

TEST(Pump, TheTimeLeftShowsFromTheFirstEstimateUntilTheScanEnds) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    // Found by its object name, so renaming the label in the window breaks this test at run time
    // and not at build time.
    auto* eta = w.findChild<QLabel*>(QStringLiteral("lbl_metric_eta"));
    ASSERT_NE(eta, nullptr);
    EXPECT_TRUE(eta->text().isEmpty());
    EXPECT_FALSE(eta->isVisible());
    // 1 MiB of 15 MiB read at 1 MiB/s: 14 s left.
    w.message_queue().put(WorkerMessage::progress(progress(1048576, 6.7, 1.0, 0)));
    w._poll_queue();
    EXPECT_EQ(eta->text(), "Tiempo restante: 14 s");
    EXPECT_TRUE(eta->isVisible());
    // A burst of speed: the estimate follows the smoothed figure (13 MiB at 2.95 MiB/s), not
    // the last sample's (13 MiB at 14 MiB/s, under a second).
    w.message_queue().put(WorkerMessage::progress(progress(2 * 1048576, 13.3, 14.0, 0)));
    w._poll_queue();
    // The smoothed speed is 0.15 * 14 + 0.85 * 1 = 2.95 MiB/s, and 13 / 2.95 is about 4.4 s,
    // rounded up to 5.
    EXPECT_EQ(eta->text(), "Tiempo restante: 5 s");
    FinishRecord finish;
    w.message_queue().put(WorkerMessage::finished(finish));
    w._poll_queue();
    EXPECT_TRUE(eta->text().isEmpty());
    EXPECT_FALSE(eta->isVisible());
    // A new scan's estimate starts afresh, and an error ends it too.
    w.message_queue().put(WorkerMessage::progress(progress(14 * 1048576, 93.3, 0.5, 0)));
    w._poll_queue();
    // 1 MiB left at 0.5 MiB/s is 2 s. Had the 2.95 survived the finish, the average would be about
    // 2.6 MiB/s and the text would say 1 s, so this figure shows that the finish cleared the
    // estimate.
    EXPECT_EQ(eta->text(), "Tiempo restante: 2 s");
    w.message_queue().put(WorkerMessage::error("Error durante el escaneo: disco perdido"));
    w._poll_queue();
    EXPECT_TRUE(eta->text().isEmpty());
    EXPECT_FALSE(eta->isVisible());
}

TEST(Pump, FinishedBringsTheCounterAndTheOffsetToTheScansEnd) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // Leaves the labels behind the scan's end, at 3 videos and 1 MiB, so the final figures can
    // only come from what is queued after it.
    w.message_queue().put(WorkerMessage::progress(progress(1048576, 6.666, 812.345, 3)));
    for (std::int64_t id = 1; id <= 14; ++id)
        w.message_queue().put(WorkerMessage::carved_item(item(id, 1048576ULL * id)));
    FinishRecord finish;
    finish.count = 14;
    finish.elapsed = 0.1;
    finish.scanned_bytes = 15728640;
    w.message_queue().put(WorkerMessage::finished(finish));
    w._poll_queue();
    EXPECT_EQ(ui.lbl_metric_found->text(), "Videos Encontrados: 14");
    // 15728640 bytes are F00000 in hexadecimal, taken from the finish record's `scanned_bytes`, as
    // no progress message reported that offset.
    EXPECT_EQ(ui.lbl_metric_offset->text(), "Offset Actual: 0000F00000 (15.0 MB)");
    EXPECT_EQ(ui.lbl_metric_speed->text(), "Velocidad: 812.35 MB/s"); // the last measured
}

TEST(Pump, TheCompletionBoxHoldsTheRunOverTheCompleteTable) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    ui.poll_timer->stop(); // this run is started by hand
    // Starts at a value no row count can have, so a box that never opened fails the check below.
    int rows_while_open = -1;
    QString status_while_open;
    // Called from within `_poll_queue()` when the box would open, so it sees the window exactly as
    // the user would with the run halted at that message.
    f.prompts.on_prompt = [&](const PromptRecord&) {
        rows_while_open = ui.tree->model()->rowCount();
        status_while_open = ui.lbl_scan_status->text();
        EXPECT_FALSE(ui.poll_timer->isActive()); // no other run can start meanwhile
    };
    w.message_queue().put(WorkerMessage::carved_item(item(1, 1048576)));
    w.message_queue().put(WorkerMessage::carved_item(item(2, 1048592)));
    FinishRecord finish;
    finish.count = 2;
    w.message_queue().put(WorkerMessage::finished(finish));
    w.message_queue().put(WorkerMessage::status("después"));
    w.message_queue().put(WorkerMessage::carved_item(item(3, 2048)));
    w._poll_queue();
    // The rows gathered ahead of the finish are inserted before the box opens, and the third item,
    // queued behind it, is not there yet.
    EXPECT_EQ(rows_while_open, 2);
    EXPECT_EQ(status_while_open, "Estado: Escaneo finalizado (2 videos encontrados)");
    // Messages behind the box were applied after it closed, in the same run.
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: después");
    EXPECT_EQ(ui.tree->model()->rowCount(), 3);
    EXPECT_TRUE(w.message_queue().empty());
    EXPECT_TRUE(ui.poll_timer->isActive());
}

TEST(Pump, AFailingMessageEndsTheRunButTheNextRunIsScheduled) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    ui.poll_timer->stop();
    w.message_queue().put(WorkerMessage::carved_item(item(1, 1048576)));
    // A message whose payload does not match its kind cannot be applied.
    w.message_queue().put(
        WorkerMessage{MessageKind::CARVED_ITEM, std::string("no es un registro")});
    w.message_queue().put(WorkerMessage::status("siguiente"));
    // Called directly, the run lets the exception out to its caller. The timer is armed and the
    // gathered rows are inserted on the way out all the same; without the former the pump would
    // stop for good after one bad message.
    EXPECT_THROW(w._poll_queue(), std::bad_variant_access);
    EXPECT_TRUE(ui.poll_timer->isActive());
    EXPECT_EQ(ui.tree->model()->rowCount(), 1); // the rows gathered before the failure
    EXPECT_NE(ui.lbl_scan_status->text(), "Estado: siguiente");
    // Through the event loop: the application reports the failure and the loop goes on; the
    // next run applies what was left.
    w.message_queue().put(WorkerMessage{MessageKind::FINISHED, std::string("tampoco")});
    w.message_queue().put(WorkerMessage::status("al final"));
    testing::internal::CaptureStderr();
    // The next run applies "siguiente" and fails on the mismatched finish; the one after it
    // applies "al final". This works because a failing message has already left the queue,
    // otherwise it would fail again in each run. The result is kept in a variable because a fatal
    // assertion here would return with stderr still captured.
    const bool applied =
        wait_until([&] { return ui.lbl_scan_status->text() == "Estado: al final"; });
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(applied);
    EXPECT_NE(report.find("bad_variant_access"), std::string::npos) << report;
    EXPECT_TRUE(ui.poll_timer->isActive());
}

TEST(Pump, MessagesBehindAFailureOrABoxInAFloodAreAppliedInOrderByTheNextRuns) {
    // The box either holds the run while the event loop goes on (as a modal box does) or fails.
    for (const bool box_throws : {false, true}) {
        SCOPED_TRACE(box_throws ? "the box fails" : "the box is open a while");
        WindowFixture f;
        MainAppGUI& w = *f.window;
        const WindowWidgets& ui = f.ui;
        ui.poll_timer->stop(); // the first run is started by hand
        // With N for the limit, the box comes after item N + 500. The first run ends at the bad
        // message before item 101, the second takes items 101 to N + 100, and the third meets the
        // finish after 400 more, so the box opens in the middle of a run inside the flood. N must
        // be at least 200, or the finish would never be queued.
        const auto before_box = static_cast<std::int64_t>(kPumpRunMessages + 500);
        const auto total = static_cast<std::int64_t>(2 * kPumpRunMessages + 300);
        MessageQueue& queue = w.message_queue();
        for (std::int64_t id = 1; id <= total; ++id) {
            if (id == 101)
                queue.put(
                    WorkerMessage{MessageKind::CARVED_ITEM, std::string("no es un registro")});
            queue.put(WorkerMessage::carved_item(item(id, 4096ULL * id, ".ts")));
            if (id == before_box) {
                FinishRecord finish;
                finish.count = before_box;
                queue.put(WorkerMessage::finished(finish));
                queue.put(WorkerMessage::status("después"));
            }
        }
        int rows_while_open = -1;
        f.prompts.on_prompt = [&](const PromptRecord&) {
            // Inside a flood rows may be held back until the interval has passed, so this count
            // shows whether the finish brings them all into the table before its box opens.
            rows_while_open = ui.tree->model()->rowCount();
            EXPECT_FALSE(ui.poll_timer->isActive());
            if (box_throws)
                throw std::runtime_error("caja rota");
            // Handles events while the box is open. A pump timer still active could start a second
            // run inside the halted one and put later messages ahead of those it has yet to apply.
            spin(20ms);
        };

        EXPECT_THROW(w._poll_queue(), std::bad_variant_access);
        EXPECT_EQ(ui.tree->model()->rowCount(), 100);
        testing::internal::CaptureStderr();
        // Both conditions are needed: the status was queued right behind the finish, with N - 200
        // items still to come after it.
        const bool applied = wait_until([&] {
            return ui.tree->model()->rowCount() == static_cast<int>(total) &&
                   ui.lbl_scan_status->text() == "Estado: después";
        });
        const std::string report = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(applied) << report;
        EXPECT_EQ(rows_while_open, static_cast<int>(before_box));
        // A finish whose box failed is not applied again: the box opens once in both cases.
        EXPECT_EQ(f.prompts.boxes().size(), 1u);
        // Checks both directions: the box's exception is reported when it throws, and does not
        // appear when it does not.
        EXPECT_EQ(report.find("caja rota") != std::string::npos, box_throws) << report;
        EXPECT_TRUE(queue.empty());
        EXPECT_EQ(w.carved_items().size(), static_cast<std::size_t>(total));
        // Goes through the whole table, as an item lost or moved at any hand-over would show here,
        // and stops at the first wrong row so that one shift does not report thousands of
        // failures.
        for (int row = 0; row < static_cast<int>(total); ++row)
            if (ui.tree_model->id_at(row) != row + 1) {
                ADD_FAILURE() << "row " << row << " shows item " << ui.tree_model->id_at(row);
                break;
            }
    }
}

TEST(Pump, UnlistedKindsAreDroppedAndRecordsWithTheSameIdReplaced) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    w.message_queue().put(WorkerMessage::carved_item(item(7, 1048576)));
    w.message_queue().put(WorkerMessage::carved_item(item(7, 4096, ".avi")));
    // A kind outside the enumeration's listed values is skipped without an exception or a box,
    // unlike a listed kind with the wrong payload, which ends the run.
    w.message_queue().put(WorkerMessage{static_cast<MessageKind>(99), std::string("?")});
    w._poll_queue();
    EXPECT_EQ(w.carved_items().size(), 1u);
    EXPECT_EQ(w.carved_items().at(7).ext, ".avi");
    // The records are keyed by id, so the second item 7 replaces the first there, while the table
    // gains a row per message. The two counts can therefore differ, and code that pairs rows with
    // records must not assume they match.
    EXPECT_EQ(ui.tree->model()->rowCount(), 2);
    EXPECT_TRUE(f.prompts.records.empty());
}

} // namespace
} // namespace reelsift::test
