// The window's recovery: the folder choice, the files written, the failures, the progress
// window that keeps the message pump out, and the completion dialog. Real widgets on the
// offscreen platform, real files, and a recording stand-in for the message boxes and dialogs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

// The window and the copy core both name their header recovery.h.
#include "bad_sector_volume.h"
#include "carver/recovery/recovery_copy.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "main_window.h"
#include "promotion_urls.h"
#include "recording_prompts.h"
#include "recovery.h"
#include "recovery_test_support.h"
#include "results_table.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::test;

TEST_F(Recovery, CancelledFolderChoiceWritesAndShowsNothing) {
    prompts.folder.clear();
    recover_items(window.get(), prompts, {record_at(dir.file("src.img"), 1, 0, 100)});
    ASSERT_EQ(prompts.records.size(), 1u);
    EXPECT_EQ(prompts.records[0].kind, "choose_folder");
    EXPECT_EQ(prompts.records[0].title, kFolderTitle);
    EXPECT_EQ(files_in_out_dir(), 0u);
    EXPECT_EQ(visible_popup(), nullptr);
    EXPECT_FALSE(progress_window_left());
}

TEST_F(Recovery, WritesEachItemThenOpensThePageThenShowsTheDialog) {
    const std::string src = dir.file("src.img");
    const std::vector<CarvedItemRecord> work = {
        record_at(src, 3, 1048576, 1048576 + 17),            // two blocks, the last one short
        record_at(src, 7, 2 * 1048576, 5 * 1048576, ".avi"), // ends early at the source's end
        record_at(src, 9, source.size(), 4096, ".ts"),       // ends at once: an empty file
    };
    // A file of the same name from an earlier recovery is overwritten without asking.
    test::write_file(out_path(out_dir, work[0]).string(), test::filled(4 * 1048576, 0xEE));
    bool popup_before_page = true;
    prompts.on_prompt = [&](const PromptRecord& r) {
        if (r.kind == "open_url")
            popup_before_page = visible_popup() != nullptr;
    };

    recover_items(window.get(), prompts, work);

    EXPECT_EQ(prompts.kinds(), (std::vector<QString>{"choose_folder", "open_url"}));
    EXPECT_EQ(prompts.records[1].text, QString::fromUtf8(URL_BUY_QUENROVA));
    EXPECT_FALSE(popup_before_page);
    EXPECT_FALSE(progress_window_left());
    EXPECT_EQ(files_in_out_dir(), 3u);
    EXPECT_TRUE(std::filesystem::exists(out_dir / "recuperado_video_3_0x0000100000.mp4"));
    std::uint64_t total = 0;
    for (const CarvedItemRecord& r : work) {
        const test::Bytes expected = slice(source, r.offset_dec, r.size_bytes);
        EXPECT_EQ(test::read_file(out_path(out_dir, r).string()), expected) << r.id;
        total += expected.size();
    }

    QDialog* popup = visible_popup();
    ASSERT_NE(popup, nullptr);
    const auto* report = popup->findChild<QLabel*>(QStringLiteral("lbl_popup_report"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(),
              QStringLiteral("Se guardaron correctamente 3 archivo(s) (%1 MB) en:\n%2")
                  .arg(QString::number(double(total) / 1048576.0, 'f', 2), prompts.folder));
}

TEST_F(Recovery, ReportLinesForOneFileAndForNone) {
    const std::string big = dir.file("big.img");
    test::write_file(big, test::filled(15728640, 0x5A));
    struct Case {
        std::vector<CarvedItemRecord> work;
        QString first_line;
    };
    const Case cases[] = {
        {{record_at(big, 1, 0, 15728640)},
         QStringLiteral("Se guardaron correctamente 1 archivo(s) (15.00 MB) en:")},
        // Every selected row had lost its record: the folder is still asked for.
        {{}, QStringLiteral("Se guardaron correctamente 0 archivo(s) (0.00 MB) en:")},
    };
    for (const Case& c : cases) {
        prompts.records.clear();
        recover_items(window.get(), prompts, c.work);
        EXPECT_EQ(prompts.kinds(), (std::vector<QString>{"choose_folder", "open_url"}));
        QDialog* popup = visible_popup();
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->findChild<QLabel*>(QStringLiteral("lbl_popup_report"))->text(),
                  c.first_line + "\n" + prompts.folder);
        close_popups();
    }
}

// "Cancelar" (or closing the progress window) stops the copy after the block being written:
// the file being written (still under its ".part" name) goes, the files before it stay, and a box
// says how many were written and where; neither the page nor the completion dialog opens.
TEST_F(Recovery, CancelStopsAfterTheBlockAndRemovesOnlyThePartialFile) {
    const std::string src = dir.file("src.img");
    const std::vector<CarvedItemRecord> work = {
        record_at(src, 1, 0, 1048576 + 100),
        record_at(src, 2, 4096, 3 * 1048576), // three blocks: cancelled after its first
        record_at(src, 3, 8192, 100, ".avi"),
    };
    const QString second = QString::fromStdString(recovered_file_name(work[1]));
    for (const bool by_close_button : {false, true}) {
        SCOPED_TRACE(by_close_button ? "close button" : "Cancelar");
        for (const auto& entry : std::filesystem::directory_iterator(out_dir))
            std::filesystem::remove(entry.path());
        prompts.records.clear();
        // Once the second file is shown, the user asks to stop.
        class CancelWhenShown : public QObject {
        public:
            std::function<void(QWidget*)> seen;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Paint &&
                    o->objectName() == QLatin1String("recovery_progress"))
                    seen(static_cast<QWidget*>(o));
                return false;
            }
        } spy;
        bool asked = false;
        bool paused = false;
        bool partial_there = false;
        spy.seen = [&](QWidget* progress) {
            const QString file =
                progress->findChild<QLabel*>(QStringLiteral("lbl_recovery_file"))->text();
            const QString bytes =
                progress->findChild<QLabel*>(QStringLiteral("lbl_recovery_bytes"))->text();
            if (asked || !file.endsWith(second))
                return;
            // The window is brought up to date at most every 50 ms: after this pause it shows
            // the second file's first block once that is written.
            if (!paused) {
                paused = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
            if (!bytes.startsWith(QLatin1String("2.00 MB de")))
                return;
            asked = true;
            partial_there = std::filesystem::exists(partial_file_path(out_path(out_dir, work[1])));
            if (by_close_button)
                progress->close();
            else
                progress->findChild<QPushButton*>(QStringLiteral("btn_recovery_cancel"))->click();
        };
        application().installEventFilter(&spy);
        recover_items(window.get(), prompts, work);
        application().removeEventFilter(&spy);

        ASSERT_TRUE(asked);
        EXPECT_TRUE(partial_there); // the copy was under way
        EXPECT_EQ(test::read_file(out_path(out_dir, work[0]).string()),
                  slice(source, 0, 1048576 + 100));
        EXPECT_FALSE(std::filesystem::exists(out_path(out_dir, work[1])));
        EXPECT_FALSE(std::filesystem::exists(partial_file_path(out_path(out_dir, work[1]))));
        EXPECT_FALSE(std::filesystem::exists(out_path(out_dir, work[2])));
        EXPECT_EQ(files_in_out_dir(), 1u); // nothing else, no ".part" left either
        ASSERT_EQ(prompts.kinds(), (std::vector<QString>{"choose_folder", "information"}));
        EXPECT_EQ(prompts.records[1].title, "Recuperación Cancelada");
        EXPECT_EQ(prompts.records[1].text,
                  "La recuperación fue cancelada. El archivo que se estaba copiando fue "
                  "eliminado.\nSe guardaron 1 archivo(s) (1.00 MB) en:\n" +
                      prompts.folder);
        EXPECT_EQ(visible_popup(), nullptr);
        EXPECT_FALSE(progress_window_left());
    }
}

// After a scan with exact sizes the window's recovery writes the walked extent: the MP4 with
// its index last, whole, and none of the bytes that follow it.
TEST_F(Recovery, ExactScanWritesTheWalkedExtent) {
    const test::Bytes mp4 = test::cat(
        {test::be32(24), test::ascii("ftypisom"), test::filled(12, 0), test::be32(1008),
         test::ascii("mdat"), test::filled(1000, 0x11), test::be32(208), test::ascii("moov"),
         test::be32(200), test::ascii("mvhd"), test::filled(192, 0x22)});
    const std::string image = dir.file("phone.img");
    test::write_file(image, test::cat({test::filled(9001, 0x90), mp4, source}));
    MainAppGUI main(prompts);
    main.show();
    main.findChild<QAction*>("act_exact_sizes")->setChecked(true);
    prompts.open_file_answers.push_back(QString::fromStdString(image));
    main.findChild<QPushButton*>("btn_load_image")->click();
    main.findChild<QPushButton*>("btn_start")->click();
    ASSERT_TRUE(wait_until([&] { return prompts.count_titled("Escaneo Completado") == 1; }));
    auto* tree = dynamic_cast<ResultsTable*>(main.findChild<QAbstractItemView*>("tree"));
    ASSERT_TRUE(wait_until([&] { return tree->model()->rowCount() == 1; }));
    tree->selectRow(0);
    main.findChild<QPushButton*>("btn_recover")->click();

    const CarvedItemRecord item = main.carved_items().at(1);
    EXPECT_EQ(item.status, "Completo");
    EXPECT_EQ(test::read_file(out_path(out_dir, item).string()), mp4);
    EXPECT_EQ(files_in_out_dir(), 1u);
}

// While the items are copied a small modal window shows the file and the bytes and repaints;
// the message pump, although due, applies nothing until the action has returned.
TEST(RecoveryInWindow, ProgressRepaintsWhileThePumpWaits) {
    application();
    TempDir dir;
    const test::Bytes source = pattern_bytes(6 * 1048576);
    test::write_file(dir.file("src.img"), source);
    const auto out_dir = dir.path();

    RecordingPrompts prompts;
    prompts.folder = QString::fromStdString(out_dir.string());
    MainAppGUI window(prompts);
    window.show();
    ResultsTable* tree = dynamic_cast<ResultsTable*>(window.findChild<QAbstractItemView*>("tree"));
    ASSERT_NE(tree, nullptr);

    const std::string src = dir.file("src.img");
    const std::vector<CarvedItemRecord> records = {
        record_at(src, 1, 0, 3 * 1048576), record_at(src, 2, 512, 1000, ".avi"),
        record_at(src, 3, 4 * 1048576, 4 * 1048576), // asks for 4 MiB, gets 2
    };
    ASSERT_EQ(post_and_show(window, *tree, records), 3);

    // Clicked bottom row first; written in table order all the same.
    auto* selection = tree->selectionModel();
    for (int row : {2, 0})
        selection->select(tree->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // A message that arrives now must wait for the end of the recovery, although the pump is
    // already due when the copy begins.
    const CarvedItemRecord late = record_at(src, 4, 0, 10);
    window.message_queue().put(WorkerMessage::carved_item(late));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPollIntervalMs));

    struct Frame {
        QString file, bytes;
        int bar;
        bool modal, late_applied;
    };
    std::vector<Frame> frames;
    class PaintSpy : public QObject {
    public:
        std::function<void(QWidget*)> seen;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && o->objectName() == QLatin1String("recovery_progress"))
                seen(static_cast<QWidget*>(o));
            return false;
        }
    } spy;
    spy.seen = [&](QWidget* w) {
        frames.push_back({w->findChild<QLabel*>(QStringLiteral("lbl_recovery_file"))->text(),
                          w->findChild<QLabel*>(QStringLiteral("lbl_recovery_bytes"))->text(),
                          w->findChild<QProgressBar*>()->value(),
                          QApplication::activeModalWidget() == w && w->isModal(),
                          window.carved_items().count(late.id) > 0});
        // The window is brought up to date at most every 50 ms: after this pause the next
        // block is due to be shown.
        if (frames.size() == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    application().installEventFilter(&spy);
    bool late_applied_before_page = true;
    prompts.on_prompt = [&](const PromptRecord& r) {
        if (r.kind == "open_url")
            late_applied_before_page = window.carved_items().count(4) > 0;
    };
    window.findChild<QPushButton*>("btn_recover")->click();
    application().removeEventFilter(&spy);

    EXPECT_FALSE(late_applied_before_page);
    const QString name1 =
        QStringLiteral("Copiando ") + QString::fromStdString(recovered_file_name(records[0]));
    const QString name3 =
        QStringLiteral("Copiando ") + QString::fromStdString(recovered_file_name(records[2]));
    std::vector<std::pair<QString, QString>> shown; // distinct states, in order
    for (const Frame& f : frames)
        if (shown.empty() || shown.back() != std::pair{f.file, f.bytes})
            shown.emplace_back(f.file, f.bytes);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], std::pair(name1, QStringLiteral("0.00 MB de 7.00 MB")));
    EXPECT_EQ(shown[1], std::pair(name1, QStringLiteral("1.00 MB de 7.00 MB")));
    // Table order, the unselected item skipped; each file shown as it begins.
    const auto first_of_3 =
        std::find_if(shown.begin(), shown.end(), [&](const auto& f) { return f.first == name3; });
    ASSERT_NE(first_of_3, shown.end());
    EXPECT_EQ(first_of_3->second, QStringLiteral("3.00 MB de 7.00 MB"));
    EXPECT_TRUE(
        std::all_of(shown.begin(), first_of_3, [&](const auto& f) { return f.first == name1; }));
    EXPECT_TRUE(
        std::all_of(first_of_3, shown.end(), [&](const auto& f) { return f.first == name3; }));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].modal) << i;
        EXPECT_FALSE(frames[i].late_applied) << i;
        if (i > 0) {
            EXPECT_GE(frames[i].bar, frames[i - 1].bar) << i;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(out_path(out_dir, records[1])));
    EXPECT_EQ(test::read_file(out_path(out_dir, records[2]).string()),
              slice(source, 4 * 1048576, 4 * 1048576));
    EXPECT_FALSE(progress_window_left());

    // The completion dialog does not hold the pump: the late message is applied meanwhile.
    ASSERT_NE(visible_popup(), nullptr);
    QElapsedTimer waited;
    waited.start();
    while (window.carved_items().count(late.id) == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(window.carved_items().count(late.id), 1u);
    EXPECT_NE(visible_popup(), nullptr);
    close_popups();
}

// Items carved from a failing disk: its unreadable sectors are written as zeros, so each file
// keeps its length and every byte its offset, and the dialog names the files that hold them.
TEST(RecoveryInWindow, FailingDiskFilesKeepEveryOffsetAndTheDialogNamesThem) {
    application();
    TempDir dir;
    const test::Bytes volume = pattern_bytes(4 * 1048576);
    // 512-byte sectors: the one at 1 MiB, and two at 2 MiB + 2 KiB.
    const std::set<std::uint64_t> bad = {2048, 4100, 4101};
    FailingDisk disk(volume, bad, 512);
    const test::Bytes readable = readable_model(volume, bad, 512);

    RecordingPrompts prompts;
    prompts.folder = QString::fromStdString(dir.path().string());
    MainAppGUI window(prompts);
    window.show();
    ResultsTable* tree = dynamic_cast<ResultsTable*>(window.findChild<QAbstractItemView*>("tree"));
    ASSERT_NE(tree, nullptr);

    const std::string volume_path = "\\\\.\\V:";
    const std::vector<CarvedItemRecord> records = {
        record_at(volume_path, 1, 1048576 - 100, 1000),               // across sector 2048
        record_at(volume_path, 2, 3 * 1048576 + 7, 5000, ".avi"),     // all readable
        record_at(volume_path, 3, 2 * 1048576, 1048576 + 333, ".ts"), // across 4100-4101
    };
    ASSERT_EQ(post_and_show(window, *tree, records), 3);
    tree->selectAll();

    window.findChild<QPushButton*>("btn_recover")->click();

    EXPECT_EQ(prompts.kinds(), (std::vector<QString>{"choose_folder", "open_url"}));
    std::uint64_t total = 0;
    for (const CarvedItemRecord& r : records) {
        const test::Bytes file = test::read_file(out_path(dir.path(), r).string());
        EXPECT_EQ(file.size(), r.size_bytes) << r.id;
        EXPECT_EQ(file, slice(readable, r.offset_dec, r.size_bytes)) << r.id;
        total += file.size();
    }
    // The zeros stand where the bad sectors were, and only there.
    const test::Bytes first = test::read_file(out_path(dir.path(), records[0]).string());
    EXPECT_EQ(slice(first, 100, 512), test::filled(512, 0));
    EXPECT_EQ(slice(first, 0, 100), slice(volume, 1048576 - 100, 100));
    EXPECT_EQ(slice(first, 612, 388), slice(volume, 1048576 + 512, 388));

    QDialog* popup = visible_popup();
    ASSERT_NE(popup, nullptr);
    const auto* report = popup->findChild<QLabel*>(QStringLiteral("lbl_popup_report"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(),
              QStringLiteral("Se guardaron correctamente 3 archivo(s) (%1 MB) en:\n%2\n"
                             "Incompletos (sectores ilegibles escritos como ceros): %3, %4")
                  .arg(QString::number(double(total) / 1048576.0, 'f', 2), prompts.folder,
                       QString::fromStdString(recovered_file_name(records[0])),
                       QString::fromStdString(recovered_file_name(records[2]))));
    close_popups();
}

namespace {

QColor pixel(QWidget* root, QWidget* w, QPoint at) {
    const QImage image = root->grab().toImage();
    return image.pixelColor(w->mapTo(root, at) * image.devicePixelRatio());
}

} // namespace

TEST(RecoveryDialog, TextsColoursSizesAndButtons) {
    application();
    RecordingPrompts prompts;
    QWidget window;
    window.show();
    QPointer<QDialog> popup =
        show_success_conversion_popup(&window, prompts, 2, 3 * 1048576 + 52429, "/tmp/salida");
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->parentWidget(), &window);
    EXPECT_TRUE(popup->isWindow());
    EXPECT_EQ(popup->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("¡Video reparado con éxito! 🚀"));
    EXPECT_EQ(popup->size(), QSize(680, 480));
    EXPECT_EQ(popup->minimumSize(), QSize(680, 480));
    EXPECT_EQ(popup->maximumSize(), QSize(680, 480));

    const auto label = [&](const char* name) {
        auto* l = popup->findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_NE(l, nullptr) << name;
        return l;
    };
    QLabel* title = label("lbl_popup_title");
    EXPECT_EQ(title->text(), QStringLiteral("¡Video reparado con éxito! 🚀"));
    EXPECT_EQ(title->font().family(), QStringLiteral("Segoe UI"));
    EXPECT_EQ(title->font().pointSize(), 16);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(label("lbl_popup_report")->text(),
              QStringLiteral("Se guardaron correctamente 2 archivo(s) (3.05 MB) en:\n/tmp/salida"));
    EXPECT_EQ(label("lbl_popup_report")->font().pointSize(), 10);
    QLabel* promo = label("lbl_popup_promo");
    EXPECT_EQ(promo->text(),
              QStringLiteral("Si también perdiste fotos, documentos, carpetas o archivos "
                             "formateados en tu computadora o pendrive, podés recuperarlos fácil "
                             "y rápido.\n\nConocé Quenrova, nuestra solución integral de "
                             "recuperación de datos."));
    EXPECT_EQ(promo->font().pointSize(), 11);
    EXPECT_TRUE(promo->wordWrap());
    EXPECT_LE(promo->width(), 580);

    const auto button = [&](const char* name) {
        auto* b = popup->findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    };
    QPushButton* buy = button("btn_popup_buy");
    QPushButton* free = button("btn_popup_free");
    QPushButton* close = button("btn_popup_close");
    EXPECT_EQ(buy->text(), QStringLiteral("🛒 Descargar / Comprar Quenrova"));
    EXPECT_EQ(free->text(), QStringLiteral("⚡ Probar / Descargar Gratis"));
    EXPECT_EQ(close->text(), QStringLiteral("Cerrar"));
    for (QPushButton* b : {buy, free}) {
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_TRUE(b->font().bold());
        EXPECT_EQ(b->font().pointSize(), 10);
    }
    // Top to bottom: header, card with its buttons (purchase on the left), close button centred.
    QWidget* header = popup->findChild<QWidget*>(QStringLiteral("popup_header"));
    QWidget* card = popup->findChild<QWidget*>(QStringLiteral("popup_card"));
    ASSERT_TRUE(header && card);
    EXPECT_LT(header->geometry().bottom(), card->mapTo(popup, QPoint(0, 0)).y());
    EXPECT_LT(buy->mapTo(popup, QPoint(0, 0)).x(), free->mapTo(popup, QPoint(0, 0)).x());
    EXPECT_LT(card->mapTo(popup, QPoint(0, card->height())).y(), close->geometry().top());
    EXPECT_NEAR(close->geometry().center().x(), 340, 1);

    // The colours as painted.
    EXPECT_EQ(pixel(popup, header, {2, 2}), QColor("#1B4D2E"));
    EXPECT_EQ(pixel(popup, title, {title->width() - 2, 2}), QColor("#1B4D2E"));
    EXPECT_EQ(pixel(popup, card, {-5, 5}), QColor("#1E1E2E")); // the body around the card
    EXPECT_EQ(pixel(popup, card, {0, card->height() / 2}), QColor("#89B4FA"));
    EXPECT_EQ(pixel(popup, card, {4, card->height() / 2}), QColor("#25263A"));
    EXPECT_EQ(pixel(popup, buy, {2, 2}), QColor("#2E7D32"));
    EXPECT_EQ(pixel(popup, free, {2, 2}), QColor("#1565C0"));

    // The card buttons open their pages and leave the dialog as it is, however often pressed.
    buy->click();
    free->click();
    buy->click();
    ASSERT_EQ(prompts.records.size(), 3u);
    EXPECT_EQ(prompts.records[0].text, QString::fromUtf8(URL_BUY_QUENROVA));
    EXPECT_EQ(prompts.records[1].text, QString::fromUtf8(URL_FREE_QUENROVA));
    EXPECT_EQ(prompts.records[2].text, QString::fromUtf8(URL_BUY_QUENROVA));
    EXPECT_TRUE(popup->isVisible());

    // "Cerrar" closes it, and it is destroyed; so is one closed with its window's button.
    close->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(popup);
    QPointer<QDialog> second = show_success_conversion_popup(&window, prompts, 0, 0, "x");
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(second);
}
