// The menu bar, the usage guide, the about box, the promotional banner and the demo source.
#include <gtest/gtest.h>

#include <filesystem>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include "carver/scan/engine.h"
#include "gui_test_support.h"
#include "promotion_urls.h"
#include "test_support.h"
#include "ui_text.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

// Drives the window's menus, guide, about box, banner and demo disk as a user would, and checks
// the exact texts and their effects. Each test builds its own WindowFixture, triggers an action,
// clicks a button or calls a window method, then reads the widgets or what the recording prompts
// noted. Boxes and opened pages are read from those records, while the guide is a real dialog that
// the test has to close. The demo disk tests also change the process's working directory, because
// the image is written there, and restore it afterwards.
TEST(Menus, EntriesInOrderWithSeparatorsAndNoTearOff) {
    WindowFixture f;
    QMenuBar* bar = f.window->menuBar();
    struct MenuCase {
        const char* title;
        QStringList entries; // "-" is a separator
    };
    const MenuCase menus[] = {
        {"Archivo", {"📁 Cargar Imagen de Disco (.img)", "-", "❌ Salir"}},
        {"Escaneo",
         {"▶️ Iniciar Escaneo", "⏸️ Pausar / Reanudar Escaneo", "⏹️ Detener Escaneo",
          "-", "🔄 Refrescar Unidades de Disco", "-", "Tamaños exactos (estructura completa)",
          "Solo espacio libre (sistema de archivos)"}},
        {"Ayuda", {"📖 Guía de Uso e Instrucciones", "-", "ℹ️ Acerca de Reelsift Pro 2026"}},
    };
    const QList<QAction*> tops = bar->actions();
    // An assertion that stops the test, because the loop below indexes three menus.
    ASSERT_EQ(tops.size(), 3);
    for (int m = 0; m < 3; ++m) {
        EXPECT_EQ(tops[m]->text(), QString::fromUtf8(menus[m].title));
        QMenu* menu = tops[m]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_FALSE(menu->isTearOffEnabled());
        QStringList entries;
        for (QAction* a : menu->actions()) {
            // A separator is written as "-", so one list comparison checks the texts, their order
            // and where the separators stand.
            entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
            EXPECT_TRUE(a->isEnabled());
        }
        EXPECT_EQ(entries, menus[m].entries);
    }
    // The size mode and the space to scan: checkable, unticked at start.
    const auto scan_entries = tops[1]->menu()->actions();
    // The two choices are taken from the end of the menu: with its 8 entries these are indices 6
    // and 7. An entry added after them would shift this check to the wrong actions.
    for (QAction* choice : {scan_entries[scan_entries.size() - 2], scan_entries.back()}) {
        EXPECT_TRUE(choice->isCheckable());
        EXPECT_FALSE(choice->isChecked());
    }
    // Their colours, as drawn: the bar and an open menu on #25263A.
    EXPECT_EQ(pixel_of(bar, bar->width() - 2, 2).name().toUpper(), "#25263A");
    QMenu* scan = tops[1]->menu();
    // popup() returns at once, unlike exec(), so the test goes on with the menu open. The short
    // spin gives it time to be painted before its pixel is read.
    scan->popup(QPoint(0, 0));
    spin(50ms);
    EXPECT_EQ(pixel_of(scan, scan->width() / 2, scan->height() - 3).name().toUpper(), "#25263A");
    scan->hide();
}

// No scan is started here. The menu entries act on the engine and the status label all the same,
// so they do not depend on the state of the buttons.
TEST(Menus, StopAndPauseEntriesWorkWhileTheirButtonsAreDisabled) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // The precondition of the test: with the button enabled, the steps below would not show that
    // the menu works without it.
    ASSERT_FALSE(ui.btn_pause->isEnabled());
    // click() on a disabled QPushButton does nothing, so an entry that merely clicked the button
    // would fail the next check.
    w.findChild<QAction*>("act_pause")->trigger();
    EXPECT_TRUE(w.engine().is_paused());
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Escaneo PAUSADO");
    w.findChild<QAction*>("act_stop")->trigger();
    // Stopping also lifts the pause set above.
    EXPECT_FALSE(w.engine().is_paused());
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Deteniendo escaneo...");
    EXPECT_TRUE(ui.btn_start->isEnabled());
}

// The exit code tells the two ways out apart: 0 comes from the menu entry, 7 from the timer that
// ends a loop nobody else ended.
TEST(Menus, QuitEndsTheEventLoopWithoutClosingTheWindow) {
    WindowFixture f;
    // Fires once exec() is running. Triggered before it, the request to quit would have no loop to
    // end.
    QTimer::singleShot(0, [&] { f.window->findChild<QAction*>("act_quit")->trigger(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); }); // safety net
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(f.window->isVisible());
}

// Turns each number into the one character with that code, without any UTF-8 decoding: 0xDF
// becomes U+00DF. Zeros are kept as characters, so {0, 0, 1, 0xBA} gives four of them, where a
// plain C string would end at the first.
QString bytes_as_chars(std::initializer_list<int> bytes) {
    QString s;
    for (int b : bytes)
        s += QChar(b);
    return s;
}

// The list is built on the first call and shared afterwards. One element is one line of the guide.
// Neighbouring literals without a comma between them join into a single line, so a comma added or
// lost changes the count of 45. Blanks at the end of a line are part of the expected text.
const QStringList& expected_guide() {
    static const QStringList lines = [] {
        const QString eq = QString(80, '=');
        const QString dash = QString(80, '-');
        return QStringList{
            eq,
            "           MANUAL DE USUARIO - RECUPERADOR DE VIDEO REELSIFT PRO 2026",
            eq,
            "",
            "",
            "",
            dash,
            "1. PASO A PASO PARA RECUPERAR TUS VIDEOS",
            dash,
            "   Paso 1: SELECCIONAR ORIGEN DE DISCO O IMAGEN",
            "   • Selecciona la unidad lógica (ej. C:, D:) desde el menú desplegable.",
            "   • Si deseas analizar una imagen binaria de disco, haz clic en ",
            "     '📁 Cargar Imagen (.img / .raw)' o en el menú 'Archivo -> Cargar Imagen'.",
            "",
            "   Paso 2: CONFIGURAR FILTROS DE EXTENSIÓN",
            "   • Marca o desmarca las extensiones de video que deseas buscar:",
            "     - .MP4 / .M4V : Cabecera ftyp / moov / mdat",
            "     - .AVI         : Cabecera RIFF ... AVI ",
            "     - .MKV / .WEBM : Cabecera EBML (" + bytes_as_chars({0x1A, 0x45, 0xDF, 0xA3}) +
                ")",
            "     - .MOV         : Cabecera QuickTime ftypqt / moov",
            "     - .WMV         : Cabecera ASF (" +
                bytes_as_chars({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11}) + ")",
            "     - .FLV         : Cabecera Flash Video FLV" + bytes_as_chars({0x01}),
            "     - .3GP         : Cabecera 3GPP ftyp3gp",
            "     - .MPG / .MPEG : Cabecera MPEG Pack (" + bytes_as_chars({0, 0, 1, 0xBA}) + ")",
            "     - .TS          : Paquetes MPEG Transport Stream (sync 0x47)",
            "",
            "   Paso 3: INICIAR Y GESTIONAR EL ESCANEO",
            "   • Presiona '▶️ INICIAR ESCANEO'. El proceso leerá bloques de 2 MB en "
            "segundo ",
            "     plano sin congelar la interfaz.",
            "   • Puedes pausar o reanudar el análisis en cualquier momento con '⏸️ "
            "Pausar'.",
            "   • Los resultados aparecerán en tiempo real en la tabla central.",
            "",
            "   Paso 4: PREVISUALIZAR MINIATURAS",
            "   • Haz clic en cualquier fila de la tabla de resultados.",
            "   • El sistema generará automáticamente una miniatura estática del video ",
            "     mediante OpenCV y Qt.",
            "   • Si el archivo está fragmentado o la cabecera está corrupta, verás un ",
            "     marcador gráfico de aviso.",
            "",
            "   Paso 5: RECUPERAR ARCHIVOS",
            "   • Selecciona uno o más elementos de la tabla.",
            "   • Haz clic en '💾 RECUPERAR ARCHIVOS SELECCIONADOS' y escoge la carpeta ",
            "     donde deseas guardar los videos recuperados.",
            "",
            eq,
        };
    }();
    return lines;
}

TEST(Guide, WindowIsModalReadOnlyAndHoldsThe45Lines) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    w.findChild<QAction*>("act_guide")->trigger(); // returns at once
    // A QPointer turns null when the dialog is deleted, which is how the end of the test notices
    // that closing also destroyed it.
    QPointer<QDialog> guide = w.findChild<QDialog*>("help_window");
    ASSERT_NE(guide, nullptr);
    EXPECT_TRUE(guide->isVisible());
    EXPECT_TRUE(guide->isWindow());
    EXPECT_EQ(guide->parentWidget(), &w);
    EXPECT_EQ(guide->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(guide->windowTitle(), "📖 Guía de Uso - Reelsift Pro 2026");
    EXPECT_EQ(guide->size(), QSize(780, 620));
    EXPECT_EQ(guide->findChild<QLabel*>("lbl_guide_title")->text(),
              "🎬 Guía de Uso e Instrucciones de Recuperación");
    EXPECT_EQ(guide->findChild<QLabel*>("lbl_guide_subtitle")->text(),
              "Aprende a realizar búsquedas de bajo nivel en sectores y a recuperar tus archivos "
              "de video.");

    auto* text = guide->findChild<QPlainTextEdit*>("guide_text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(text->font().family(), "Consolas");
    EXPECT_EQ(text->font().pointSize(), 10);
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);

    // As the text area holds it, line by line.
    QStringList shown;
    // Reads the document block by block, so a difference is reported with its line number, and an
    // empty line counts as a block of its own.
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        shown << block.text();
    const QStringList& expected = expected_guide();
    // Both sizes are settled before the loop, which indexes both lists up to 44.
    ASSERT_EQ(expected.size(), 45);
    ASSERT_EQ(shown.size(), 45);
    for (int i = 0; i < 45; ++i)
        EXPECT_EQ(shown[i], expected[i]) << "line " << (i + 1);
    // join() puts a line break between lines and none after the last, so guide_text() must not end
    // with an extra one.
    EXPECT_EQ(guide_text(), expected.join('\n'));

    // Typing changes nothing.
    text->setFocus();
    // The keys go to the text area itself; its content must still equal the source text
    // afterwards.
    QTest::keyClicks(text, "xyz");
    EXPECT_EQ(text->toPlainText(), guide_text());

    QTest::mouseClick(guide->findChild<QPushButton*>("btn_guide_close"), Qt::LeftButton);
    // The deletion may need the event loop, so the test waits for it. From here on, neither guide
    // nor text may be used.
    ASSERT_TRUE(wait_until([&] { return guide.isNull(); })); // closed and deleted
}

TEST(About, BoxTitleAndLines) {
    WindowFixture f;
    f.window->findChild<QAction*>("act_about")->trigger();
    // The box is recorded by the prompts, so trigger() comes back without anyone having to close
    // it.
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    const PromptRecord box = f.prompts.boxes()[0];
    EXPECT_EQ(box.kind, "information");
    EXPECT_EQ(box.title, "Acerca de Reelsift Pro 2026");
    // Splitting at line breaks turns each blank line of the box into an empty string in the list,
    // so the spacing is checked too.
    EXPECT_EQ(box.text.split('\n'),
              (QStringList{"🎬 REELSIFT PRO 2026",
                           "Software Profesional de Recuperación de Video de Bajo Nivel", "",
                           "Versión: 2026 Pro", "Motor de Escaneo: Byte Pattern Search Engine v2.4",
                           "Previsualización: OpenCV 4.x + Qt", "",
                           "Desarrollado para la detección y restauración de videos borrados "
                           "mediante análisis directo a nivel de sectores."}));
}

TEST(Banner, TextsAndButtonsOpenTheTwoPages) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    EXPECT_EQ(w.findChild<QLabel*>("lbl_promo_main")->text(),
              "¿Perdiste otros archivos, fotos o documentos borrados?");
    EXPECT_EQ(w.findChild<QLabel*>("lbl_promo_sub")->text(),
              "Escaneá tu disco duro, pendrive o tarjeta de memoria y recuperalos al instante con "
              "Quenrova.");
    EXPECT_EQ(ui.btn_promo_free->text(), "⚡ Probar Quenrova Gratis");
    EXPECT_EQ(ui.btn_promo_buy->text(), "🛒 Comprar Quenrova");
    EXPECT_EQ(ui.btn_promo_free->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_LT(ui.btn_promo_free->x(), ui.btn_promo_buy->x());
    QTest::mouseClick(ui.btn_promo_free, Qt::LeftButton);
    QTest::mouseClick(ui.btn_promo_buy, Qt::LeftButton);
    // The second click on the same button must open the page again, which makes three addresses in
    // click order.
    QTest::mouseClick(ui.btn_promo_buy, Qt::LeftButton);
    EXPECT_EQ(f.prompts.urls(),
              (QStringList{URL_FREE_QUENROVA, URL_BUY_QUENROVA, URL_BUY_QUENROVA}));
    EXPECT_EQ(f.prompts.records.size(), 3u); // the pages, and no box or dialog
}

// Runs in a fresh working directory and restores the previous one.
class InWorkingDirectory : public testing::Test {
protected:
    // The previous directory is remembered before the change, since the demo image goes to
    // whatever directory is current.
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    // Runs before dir_ is destroyed, so the process has left the temporary folder by then.
    void TearDown() override { std::filesystem::current_path(previous_); }
    TempDir dir_;
    std::filesystem::path previous_;
};

using DemoDisk = InWorkingDirectory;

// Creates the demo disk twice: the first call must add one entry to the drive list and select it,
// the second must select the same entry without adding another.
TEST_F(DemoDisk, WritesTheImageShowsTheBoxThenSelectsItOnce) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    const int options_before = ui.combo_drives->count();
    // No list can have -1 entries, so the later comparison also proves that the prompt callback
    // ran.
    int options_while_open = -1;
    // Called while the box is being shown, which catches the length of the list at that moment;
    // looking after the call could not tell which came first.
    f.prompts.on_prompt = [&](const PromptRecord&) {
        options_while_open = ui.combo_drives->count();
    };
    w._create_demo_disk();
    const std::string path = (std::filesystem::current_path() / "demo_disk_test.img").string();
    // 15 MiB: 15 * 1048576 = 15728640.
    EXPECT_EQ(std::filesystem::file_size(path), 15728640u);
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    EXPECT_EQ(f.prompts.boxes()[0].kind, "information");
    EXPECT_EQ(f.prompts.boxes()[0].title, "Disco Demo Creado");
    EXPECT_EQ(f.prompts.boxes()[0].text,
              QString::fromStdString("Se ha creado el archivo de disco de prueba:\n" + path +
                                     "\n\nSe ha seleccionado automáticamente para escaneo."));
    EXPECT_EQ(options_while_open, options_before); // the entry comes after the box
    const QString option = QString::fromStdString("FILE: " + path);
    EXPECT_EQ(ui.combo_drives->count(), options_before + 1);
    EXPECT_EQ(ui.combo_drives->currentText(), option);

    // Moves the selection elsewhere, so that the second call has to bring it back to the demo
    // entry itself.
    ui.combo_drives->setCurrentIndex(0);
    w._create_demo_disk();
    EXPECT_EQ(ui.combo_drives->count(), options_before + 1);
    EXPECT_EQ(ui.combo_drives->currentText(), option);
}

TEST_F(DemoDisk, AFolderThatCannotBeWrittenGivesTheErrorBoxAndNoEntry) {
    // The image's name is taken by a directory, so the file cannot be created.
    std::filesystem::create_directory(dir_.path() / "demo_disk_test.img");
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    const QStringList before = [&] {
        QStringList l;
        for (int i = 0; i < ui.combo_drives->count(); ++i)
            l << ui.combo_drives->itemText(i);
        return l;
    }();
    w._create_demo_disk();
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    EXPECT_EQ(f.prompts.boxes()[0].kind, "error");
    EXPECT_EQ(f.prompts.boxes()[0].title, "Error");
    EXPECT_TRUE(f.prompts.boxes()[0].text.startsWith("No se pudo crear el disco demo: "));
    // The text after the prefix is left open; it only has to be there, so that the box gives some
    // reason.
    EXPECT_GT(f.prompts.boxes()[0].text.size(), QString("No se pudo crear el disco demo: ").size());
    EXPECT_EQ(ui.combo_drives->count(), before.size());
    // Still the first entry, so the failed attempt neither added nor selected anything.
    EXPECT_EQ(ui.combo_drives->currentIndex(), 0);
}

} // namespace
} // namespace reelsift::test
