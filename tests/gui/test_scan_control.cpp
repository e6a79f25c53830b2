// Scan control with the real engine on real image files: the source list, the start checks,
// the four states and their transitions, the menu entries in every state, and whole scans.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "bad_sector_volume.h"
#include "carver/formats/registry.h"
#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "demo_generator.h"
#include "gui_test_support.h"
#include "results_table.h"
#include "test_support.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

QStringList options(const WindowWidgets& ui) {
    QStringList list;
    for (int i = 0; i < ui.combo_drives->count(); ++i)
        list << ui.combo_drives->itemText(i);
    return list;
}

void trigger(MainAppGUI& w, const char* action) {
    QAction* a = w.findChild<QAction*>(action);
    ASSERT_NE(a, nullptr) << action;
    a->trigger();
}

class ScanControl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        demo_ = dir_->file("demo disk.img"); // a blank inside the path
        DemoDiskGenerator::create_sample_disk_image(demo_);
        // A long scan, however fast the machine: the demo, then sparse up to 64 GiB, with an MP4
        // header every 8 MiB after the demo's own items. Tests stop it. Every test of the suite
        // runs in a process of its own and makes this image, so it holds only the demo's blocks.
        large_ = dir_->file("large.img");
        DemoDiskGenerator::create_sample_disk_image(large_);
        std::filesystem::resize_file(large_, 64ULL << 30);
        std::fstream file(large_, std::ios::in | std::ios::out | std::ios::binary);
        const Bytes mp4 = cat({be32(24), ascii("ftypmp42"), be32(0), be32(0)});
        for (std::uint64_t at = 16ULL << 20; at < (64ULL << 30); at += 8ULL << 20) {
            file.seekp(static_cast<std::streamoff>(at));
            file.write(reinterpret_cast<const char*>(mp4.data()),
                       static_cast<std::streamsize>(mp4.size()));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Starts a scan of the long image and pauses it once the table has rows.
    void pause_a_long_scan_with_rows() {
        choose_image(f, large_);
        f.ui.btn_start->click();
        ASSERT_TRUE(wait_until([&] { return f.ui.tree->model()->rowCount() > 0; }));
        trigger(*f.window, "act_pause");
        ASSERT_TRUE(f.window->engine().is_scanning()) << "the scan ended before it was paused";
    }
    void TearDown() override {
        // Leave no worker behind for the next test.
        f.window->engine().stop_scan();
        wait_until([&] { return !f.window->engine().is_scanning(); }, 30s);
    }

    static TempDir* dir_;
    static std::string demo_;
    static std::string large_;
    WindowFixture f{false};
};
TempDir* ScanControl::dir_ = nullptr;
std::string ScanControl::demo_;
std::string ScanControl::large_;

TEST_F(ScanControl, SourceOptionsRefreshAndTheSameImageTwice) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    const QString root_option = "/ - Raíz de Sistema (/)";
    EXPECT_EQ(options(ui), QStringList{root_option});
    EXPECT_EQ(ui.combo_drives->currentText(), root_option);

    choose_image(f, demo_);
    const QString image_option = QString::fromStdString("FILE: " + demo_);
    EXPECT_EQ(options(ui), (QStringList{root_option, image_option}));
    EXPECT_EQ(ui.combo_drives->currentText(), image_option);
    ASSERT_EQ(f.prompts.records.size(), 1u);
    EXPECT_EQ(f.prompts.records[0].title, "Seleccionar Imagen de Disco para Análisis");
    // "*.*" is every file on Windows; elsewhere names without a dot need "*" too.
    EXPECT_EQ(f.prompts.records[0].text,
              platform::kIsWindows
                  ? "Imágenes de Disco Binarias (*.img *.raw *.bin *.iso);;Imágenes de Evidencia "
                    "(*.E01 *.e01 *.001);;Todos los archivos (*.*)"
                  : "Imágenes de Disco Binarias (*.img *.raw *.bin *.iso);;Imágenes de Evidencia "
                    "(*.E01 *.e01 *.001);;Todos los archivos (*.* *)");

    ui.combo_drives->setCurrentIndex(0);
    trigger(w, "act_load_image"); // the menu entry, same dialog; cancelled: nothing changes
    EXPECT_EQ(ui.combo_drives->currentIndex(), 0);
    choose_image(f, demo_); // the same image again: one option, selected
    EXPECT_EQ(options(ui), (QStringList{root_option, image_option}));
    EXPECT_EQ(ui.combo_drives->currentText(), image_option);

    ui.btn_refresh->click();
    EXPECT_EQ(options(ui), QStringList{root_option});
    EXPECT_EQ(ui.combo_drives->currentIndex(), 0);
    choose_image(f, demo_);
    trigger(w, "act_refresh");
    EXPECT_EQ(options(ui), QStringList{root_option});
}

TEST_F(ScanControl, StartChecksInOrderAndTheirWarnings) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    const QString empty_filters = "Debes seleccionar al menos una extensión de video para buscar.";
    // A drive without administrator rights is refused before the formats are looked at.
    w.set_admin_check([] { return false; });
    ui.combo_drives->addItem("  C: - C: [Disco Fijo]  ");
    ui.combo_drives->setCurrentIndex(ui.combo_drives->count() - 1);
    ui.btn_deselect_all->click();
    EXPECT_TRUE(w._get_selected_extensions().empty());
    w.message_queue().put(
        WorkerMessage::carved_item(CarvedVideoItem(1, ".mp4", 0, 24, "x").to_dict()));
    w._poll_queue();
    ui.btn_start->click();
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    EXPECT_EQ(f.prompts.boxes()[0].kind, "warning");
    EXPECT_EQ(f.prompts.boxes()[0].title, "Permisos de Administrador Requeridos");
    const QStringList lines = f.prompts.boxes()[0].text.split('\n');
    EXPECT_EQ(lines, (QStringList{
                         "Para escanear directamente los sectores de una unidad de disco (C:), "
                         "Windows requiere permisos de Administrador.",
                         "",
                         "💡 ¿Cómo proceder?",
                         "1. Cierra el programa, haz clic derecho en la consola/acceso directo y "
                         "elige 'Ejecutar como administrador'.",
                         "2. O selecciona un archivo binario/imagen de disco (.img, .raw, .bin) "
                         "con '📁 Cargar Imagen (.img / .raw)'.",
                     }));

    // A question that fails counts as rights held: the formats are checked next.
    w.set_admin_check([]() -> bool { throw std::runtime_error("shell32 no disponible"); });
    ui.btn_start->click();
    ASSERT_EQ(f.prompts.boxes().size(), 2u);
    EXPECT_EQ(f.prompts.boxes()[1].title, "Filtros Vacíos");
    EXPECT_EQ(f.prompts.boxes()[1].text, empty_filters);

    // The root option of other systems is not a drive; with no format it is "Filtros Vacíos".
    w.set_admin_check([] { return false; });
    ui.combo_drives->setCurrentIndex(0);
    ui.btn_start->click();
    ASSERT_EQ(f.prompts.boxes().size(), 3u);
    EXPECT_EQ(f.prompts.boxes()[2].title, "Filtros Vacíos");

    // An empty source comes first of all.
    ui.combo_drives->clear();
    ui.btn_start->click();
    ASSERT_EQ(f.prompts.boxes().size(), 4u);
    EXPECT_EQ(f.prompts.boxes()[3].title, "Origen Requerido");
    EXPECT_EQ(f.prompts.boxes()[3].text,
              "Por favor selecciona una unidad o archivo binario para escanear.");

    // None of the refusals changed anything else.
    EXPECT_EQ(ui.tree->model()->rowCount(), 1);
    EXPECT_EQ(w.carved_items().size(), 1u);
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Listo para escanear");
    EXPECT_TRUE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_pause->isEnabled());
    EXPECT_FALSE(w.engine().is_scanning());

    ui.btn_select_all->click();
    EXPECT_EQ(w._get_selected_extensions(), video_signatures().sorted_keys());
    ui.format_box(".avi")->setChecked(false);
    ui.format_box(".ts")->setChecked(false);
    EXPECT_EQ(w._get_selected_extensions(),
              (std::vector<std::string>{".3gp", ".flv", ".mkv", ".mov", ".mp4", ".mpg", ".wmv"}));
}

TEST_F(ScanControl, ScanOfTheDemoImageFillsTableAndEndsWithTheCompletionBox) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    choose_image(f, demo_);
    ui.combo_drives->setItemText(ui.combo_drives->currentIndex(),
                                 QString::fromStdString("  FILE: " + demo_ + " \t"));
    ui.btn_start->click();
    EXPECT_EQ(ui.lbl_scan_status->text(),
              QString::fromStdString("Estado: Escaneando " + demo_ + "..."));
    EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), "#89B4FA");
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    const PromptRecord& box = f.prompts.boxes().back();
    const QStringList lines = box.text.split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "El análisis de disco finalizó exitosamente.");
    EXPECT_TRUE(lines[1].startsWith("Se encontraron 14 fragmentos de video en "))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" segundos."));

    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Escaneo finalizado (14 videos encontrados)");
    EXPECT_EQ(ui.lbl_scan_pct->text(), "100.0%");
    EXPECT_EQ(ui.scan_progressbar->value(), 100);
    // The counters agree with the status at the end, whatever PROGRESS came before.
    EXPECT_EQ(ui.lbl_metric_found->text(), "Videos Encontrados: 14");
    EXPECT_EQ(ui.lbl_metric_offset->text(), "Offset Actual: 0000F00000 (15.0 MB)");
    ASSERT_EQ(ui.tree->model()->rowCount(), 14);
    auto cell = [&](int row, int column) {
        return ui.tree->model()->index(row, column).data().toString();
    };
    const QStringList first = {"1",         ".MP4",           "0x0000100000",
                               "1,048,576", "0.00 MB (24 B)", "Detectado"};
    const QStringList third = {
        "3", ".AVI", "0x0000300000", "3,145,728", "15.00 MB (15,728,648 B)", "Detectado"};
    const QStringList last = {
        "14", ".TS", "0x0000B00524", "11,535,652", "15.00 MB (15,728,640 B)", "Detectado"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(cell(0, c), first[c]);
        EXPECT_EQ(cell(2, c), third[c]);
        EXPECT_EQ(cell(13, c), last[c]);
    }
    EXPECT_EQ(w.carved_items().at(14).source, demo_);
    EXPECT_TRUE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_pause->isEnabled());
    EXPECT_FALSE(ui.btn_stop->isEnabled());

    // A new start empties the table but keeps the last bar and percentage.
    ui.btn_start->click();
    EXPECT_EQ(ui.tree->model()->rowCount(), 0);
    EXPECT_TRUE(w.carved_items().empty());
    EXPECT_EQ(ui.lbl_scan_pct->text(), "100.0%");
    EXPECT_EQ(ui.scan_progressbar->value(), 100);
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado", 2));
    EXPECT_EQ(ui.tree->model()->rowCount(), 14);
}

// While a scan is under way the pump looks again soon after it emptied the queue, so the end
// of a scan is not held back by the interval, and the table takes new rows once an interval.
TEST_F(ScanControl, WhileAScanIsUnderWayThePumpLooksSoonAndTheTableGrowsOncePerInterval) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    choose_image(f, large_);
    std::vector<std::chrono::steady_clock::time_point> insertions;
    QObject::connect(ui.tree->model(), &QAbstractItemModel::rowsAboutToBeInserted,
                     [&] { insertions.push_back(std::chrono::steady_clock::now()); });
    ui.btn_start->click();
    ASSERT_TRUE(wait_until([&] { return insertions.size() >= 4; }));
    trigger(w, "act_pause");
    EXPECT_EQ(ui.poll_timer->interval(), kScanPollIntervalMs);
    for (std::size_t i = 1; i < insertions.size(); ++i)
        EXPECT_GE(insertions[i] - insertions[i - 1], std::chrono::milliseconds(kPollIntervalMs))
            << "insertion " << i;
    trigger(w, "act_stop");
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    EXPECT_EQ(ui.tree->model()->rowCount(), static_cast<int>(w.carved_items().size()));
    ASSERT_TRUE(wait_until([&] { return ui.poll_timer->interval() == kPollIntervalMs; }));
}

// While a scan is under way the queue calls the window when messages land in it empty, so the
// pump runs then and not only at its timer.
TEST_F(ScanControl, WhileAScanIsUnderWayAMessageInTheEmptyQueueIsAppliedAtOnce) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // Once rows are in, the scan's own STATUS (which comes first) has been applied.
    ASSERT_NO_FATAL_FAILURE(pause_a_long_scan_with_rows());
    ASSERT_TRUE(wait_until([&] { return w.message_queue().empty(); }));
    QCoreApplication::processEvents();
    ui.poll_timer->stop(); // from here only the queue's call can start a run
    w.message_queue().put(WorkerMessage::status("a la vista"));
    ASSERT_TRUE(wait_until([&] { return ui.lbl_scan_status->text() == "Estado: a la vista"; }));
    trigger(w, "act_stop");
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
}

// The size mode is read when a scan starts, cannot change while it runs, and exact sizes show
// in the table: one whole MP4 with its index last, "Completo".
TEST_F(ScanControl, ExactSizesEntryAppliesFromTheNextScan) {
    const WindowWidgets& ui = f.ui;
    MainAppGUI& w = *f.window;
    const std::string image = dir_->file("one mp4.img");
    const Bytes mp4 = cat({be32(24), ascii("ftypisom"), filled(12, 0), be32(1008), ascii("mdat"),
                           filled(1000, 0x11), be32(208), ascii("moov"), be32(200), ascii("mvhd"),
                           filled(192, 0x22)});
    write_file(image, cat({filled(9001, 0x90), mp4, filled(5000, 0x90)}));
    choose_image(f, image);
    QAction* exact = w.findChild<QAction*>("act_exact_sizes");
    ASSERT_NE(exact, nullptr);
    auto row = [&] {
        QStringList cells;
        for (int c = 0; c < 6; ++c)
            cells << ui.tree->model()->index(0, c).data().toString();
        return cells;
    };

    exact->setChecked(true);
    ui.btn_start->click();
    EXPECT_FALSE(exact->isEnabled());
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    EXPECT_TRUE(exact->isEnabled());
    ASSERT_EQ(ui.tree->model()->rowCount(), 1);
    EXPECT_EQ(row(),
              (QStringList{"1", ".MP4", "0x0000002329", "9,001", "0.00 MB (1,240 B)", "Completo"}));

    exact->setChecked(false);
    ui.btn_start->click();
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado", 2));
    EXPECT_EQ(ui.tree->model()->rowCount(), 3); // ftyp, mdat and moov each, by their headers
    EXPECT_EQ(row(),
              (QStringList{"1", ".MOV", "0x0000002731", "10,033", "0.00 MB (208 B)", "Detectado"}));
}

// A failing disk picked from the source list as a drive: the scan reads on past its unreadable
// sectors to the end, and its completion box is a warning that says how much was unreadable.
TEST_F(ScanControl, FailingDiskEndsWithTheWarningBoxThatCountsTheUnreadableBytes) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // 512-byte sectors: one inside the third item's data (3 MiB + 64 KiB), one in the filler
    // at 14 MiB. Neither holds a header, so the items are the healthy image's.
    FailingDisk disk(read_file(demo_), {6272, 28672}, 512);
    w.set_admin_check([] { return true; });
    ui.combo_drives->addItem(QStringLiteral("\\\\.\\V: - Disco con sectores dañados"));
    ui.combo_drives->setCurrentIndex(ui.combo_drives->count() - 1);
    ui.btn_start->click();
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    const PromptRecord box = f.prompts.boxes().back();
    EXPECT_EQ(box.kind, "warning");
    const QStringList lines = box.text.split('\n');
    ASSERT_EQ(lines.size(), 3) << box.text.toStdString();
    EXPECT_EQ(lines[0], "El análisis de disco finalizó con sectores ilegibles.");
    EXPECT_TRUE(lines[1].startsWith("Se encontraron 14 fragmentos de video en "))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" segundos."));
    EXPECT_EQ(lines[2], "No se pudieron leer 1,024 B; se tomaron como ceros.");
    EXPECT_EQ(f.prompts.count_titled("Escaneo Completado"), 1);

    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Escaneo finalizado (14 videos encontrados)");
    EXPECT_EQ(ui.lbl_scan_pct->text(), "100.0%");
    ASSERT_EQ(ui.tree->model()->rowCount(), 14);
    EXPECT_EQ(w.carved_items().at(3).offset_dec, 3u * 1048576);
    EXPECT_EQ(w.carved_items().at(3).source, "\\\\.\\V:");
    EXPECT_TRUE(ui.btn_start->isEnabled());
}

TEST_F(ScanControl, RootSourceEndsWithTheScanErrorBox) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    trigger(w, "act_start");
    ASSERT_TRUE(wait_for_box(f, "Error de Escaneo"));
    const PromptRecord box = f.prompts.boxes().back();
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Error (" + box.text + ")");
    EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), "#F38BA8");
    EXPECT_TRUE(ui.btn_start->isEnabled());
    EXPECT_FALSE(ui.btn_stop->isEnabled());
}

TEST_F(ScanControl, StatesAndTransitionsThroughButtonsAndMenus) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    auto expect_state = [&](bool start, bool pause, bool stop, const char* pause_text,
                            const char* status, const char* colour) {
        EXPECT_EQ(ui.btn_start->isEnabled(), start);
        EXPECT_EQ(ui.btn_pause->isEnabled(), pause);
        EXPECT_EQ(ui.btn_stop->isEnabled(), stop);
        EXPECT_EQ(ui.btn_pause->text(), QString::fromUtf8(pause_text));
        EXPECT_EQ(ui.lbl_scan_status->text(), QString::fromUtf8(status));
        EXPECT_EQ(text_colour(ui.lbl_scan_status).name().toUpper(), colour);
    };
    choose_image(f, large_);
    const std::string scanning = "Estado: Escaneando " + large_ + "...";
    ui.btn_start->click(); // Idle -> Scanning
    ui.btn_pause->click(); // -> Paused
    EXPECT_TRUE(w.engine().is_paused());
    expect_state(false, true, true, "▶️ Reanudar", "Estado: Escaneo PAUSADO", "#FAB387");
    trigger(w, "act_pause"); // -> Scanning (menu)
    EXPECT_FALSE(w.engine().is_paused());
    expect_state(false, true, true, "⏸️ Pausar", "Estado: Escaneando...", "#89B4FA");
    trigger(w, "act_pause"); // Paused again
    ui.btn_stop->click();    // Paused -> Stopping
    expect_state(false, false, false, "▶️ Reanudar", "Estado: Deteniendo escaneo...",
                 "#F38BA8");
    // A stopped scan ends like a finished one.
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    EXPECT_TRUE(ui.lbl_scan_status->text().startsWith("Estado: Escaneo finalizado ("));
    EXPECT_EQ(ui.scan_progressbar->value(), 100);
    EXPECT_TRUE(ui.btn_start->isEnabled());
    EXPECT_EQ(ui.btn_pause->text(), "▶️ Reanudar"); // until the next start

    // Idle: the menu's pause toggles the flag and the texts although nothing runs.
    trigger(w, "act_pause");
    EXPECT_TRUE(w.engine().is_paused());
    expect_state(true, false, false, "▶️ Reanudar", "Estado: Escaneo PAUSADO", "#FAB387");
    trigger(w, "act_pause");
    EXPECT_FALSE(w.engine().is_paused());
    // Idle: stop from the menu shows the stopping text; no message follows.
    trigger(w, "act_stop");
    expect_state(true, false, false, "⏸️ Pausar", "Estado: Deteniendo escaneo...", "#F38BA8");
    // No worker is left that could post: a pump run over what is queued changes nothing.
    EXPECT_FALSE(w.engine().is_scanning());
    w._poll_queue();
    EXPECT_TRUE(w.message_queue().empty());
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Deteniendo escaneo...");
    EXPECT_EQ(f.prompts.count_titled("Escaneo Completado"), 1);

    // A start (menu) after a pause toggle while idle clears the flag and resets the caption.
    trigger(w, "act_pause");
    trigger(w, "act_start");
    EXPECT_FALSE(w.engine().is_paused());
    expect_state(false, true, true, "⏸️ Pausar", scanning.c_str(), "#89B4FA");
    trigger(w, "act_stop");
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado", 2));
}

TEST_F(ScanControl, StartWhileScanningEmptiesTheTableAndTheRunningScanGoesOn) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    ASSERT_NO_FATAL_FAILURE(pause_a_long_scan_with_rows());
    // Items of the chunk in hand may still come after the pause (that a paused worker then
    // posts nothing is the engine's to show): whatever the window has not stored when it is
    // emptied below comes after it, numbered on. (Rows stored may not all be shown yet: the
    // table takes new rows at most once per interval.)
    const int before = static_cast<int>(w.carved_items().size());
    ASSERT_GT(before, 0);

    trigger(w, "act_start"); // ignored by the engine; the window starts over
    EXPECT_EQ(ui.tree->model()->rowCount(), 0);
    EXPECT_TRUE(w.carved_items().empty());
    EXPECT_EQ(ui.btn_pause->text(), "⏸️ Pausar");
    EXPECT_TRUE(w.engine().is_paused()); // still paused

    ui.btn_pause->click(); // resumes it
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Escaneando...");
    ASSERT_TRUE(wait_until([&] { return ui.tree->model()->rowCount() > 0; }));
    trigger(w, "act_stop");
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado"));
    const int after = ui.tree->model()->rowCount();
    ASSERT_GT(after, 0);
    auto id_at = [&](int row) { return ui.tree->model()->index(row, 0).data().toString().toInt(); };
    EXPECT_EQ(id_at(0), before + 1);
    EXPECT_EQ(id_at(after - 1), before + after);
    const QString count = QString::number(before + after);
    EXPECT_EQ(ui.lbl_scan_status->text(),
              "Estado: Escaneo finalizado (" + count + " videos encontrados)");
    EXPECT_EQ(w.carved_items().size(), static_cast<std::size_t>(after));
}

} // namespace
} // namespace reelsift::test
