// The window as built: panels in their order, named widgets, texts, fonts, colours, sizes and
// the initial states; the results table's model.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTest>

#include "carver/scan/engine.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "results_table.h"
#include "theme.h"

namespace reelsift::test {
namespace {

// Builds a fresh window and checks it before and after an undersized resize, so the size, title
// and minimum are read first, while the window still has the size it was built with. The panel
// positions are read after the resize, which means their order is proven at the smallest size the
// window takes.
TEST(WindowLayout, TitleSizesAndPanelOrder) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    EXPECT_EQ(w.objectName(), "root");
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
    EXPECT_EQ(w.windowTitle(), "REELSIFT PRO 2026 - Recuperador Avanzado de Video");
    EXPECT_EQ(w.size(), QSize(1280, 800));
    // The given minimum, or what the layout needs where that is more.
    EXPECT_EQ(w.minimumSize(), QSize(1024, 700).expandedTo(w.minimumSizeHint()));
    // Both dimensions are below the minimum, at least 1024 x 700, and Qt clamps a resize to the
    // minimum size. The window must therefore end at exactly its minimum, whether that came from
    // the fixed figure or from the layout's own hint.
    w.resize(800, 500);
    EXPECT_EQ(w.size(), w.minimumSize());

    std::vector<QString> names;
    // Starting at -1 lets the first panel stand at y = 0. The comparison after it is strict, so
    // two panels with the same top edge fail even if the list has them in the right order.
    int last_y = -1;
    for (QWidget* panel : w.panels()) {
        names.push_back(panel->objectName());
        EXPECT_GT(panel->y(), last_y) << panel->objectName().toStdString();
        last_y = panel->y();
    }
    // Comparing the whole list fixes the number of panels as well as their names and order, so a
    // panel added to panels() has to be added here too.
    EXPECT_EQ(names, (std::vector<QString>{"header_panel", "promo_banner", "config_panel",
                                           "main_split", "progress_panel", "bottom_panel"}));
    // The result is dereferenced at once, so the name must belong to a QGroupBox in the window.
    // The spaces at both ends of the captions are part of the expected text.
    auto caption = [&](const char* name) { return w.findChild<QGroupBox*>(name)->title(); };
    EXPECT_EQ(caption("config_panel"), " 1. Configuración de Escaneo y Filtros de Video ");
    EXPECT_EQ(caption("results_panel"), " 2. Archivos de Video Detectados ");
    EXPECT_EQ(caption("preview_panel"), " 3. Previsualización de Video por Miniaturas ");
    EXPECT_TRUE(caption("bottom_panel").startsWith(" 4. "));
}

// Grows the window by 200 pixels each way and compares before with after. Heights are matched by
// index, so panels() must return the same panels in the same order both times.
TEST(WindowLayout, OnlyTheSplitPanelGrowsAndItsPanesShareWidthThreeToTwo) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    // The baseline is set explicitly instead of using the size at start, and the event loop runs
    // after each resize so that the layout has been applied before anything is measured.
    w.resize(1480, 900);
    spin(std::chrono::milliseconds(50));
    std::vector<int> heights;
    for (QWidget* panel : w.panels())
        heights.push_back(panel->height());
    const QList<int> panes = ui.main_split->sizes();

    w.resize(1680, 1100);
    spin(std::chrono::milliseconds(50));
    // The split must take the whole 200 pixels of extra height, from 900 to 1100, and the other
    // panels must not change by even one pixel. A stretch factor given to another panel would show
    // up here under its name.
    for (std::size_t i = 0; i < w.panels().size(); ++i) {
        if (w.panels()[i] == ui.main_split)
            EXPECT_EQ(w.panels()[i]->height(), heights[i] + 200);
        else
            EXPECT_EQ(w.panels()[i]->height(), heights[i])
                << w.panels()[i]->objectName().toStdString();
    }
    // The splitter's sizes leave out its handle, whose width does not change, so the two gains add
    // up to the full 200. The left pane's three fifths of that are 120, with 2 pixels allowed for
    // rounding.
    const QList<int> wider = ui.main_split->sizes();
    const int gained_left = wider[0] - panes[0];
    const int gained_right = wider[1] - panes[1];
    EXPECT_EQ(gained_left + gained_right, 200);
    EXPECT_NEAR(gained_left, 120, 2);
}

// Widgets are looked up by object name, so the names are checked together with the texts. Renaming
// a widget fails here even if its caption stays the same.
TEST(WindowLayout, InitialTextsAndStates) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    struct Case {
        const char* name;
        const char* text;
    };
    const Case labels[] = {
        {"lbl_det_id", "ID Ítem: --"},
        {"lbl_det_format", "Formato / Extensión: --"},
        {"lbl_det_offset", "Offset Sector: --"},
        {"lbl_det_size", "Tamaño Reconstruido: --"},
        {"lbl_det_confidence", "Estado de Integridad: --"},
        {"lbl_preview_status", "Estado: Esperando selección"},
        {"lbl_preview_img", "Selecciona un archivo de la lista\npara ver su miniatura"},
        {"lbl_scan_status", "Estado: Listo para escanear"},
        {"lbl_scan_pct", "0.0%"},
        {"lbl_metric_offset", "Offset Actual: 0x00000000 (0 MB)"},
        {"lbl_metric_speed", "Velocidad: 0.00 MB/s"},
        {"lbl_metric_found", "Videos Encontrados: 0"},
    };
    // The assertion on the pointer ends the test before a null label is read, and its message
    // gives the name that was not found. The expected texts hold accented letters, hence the
    // explicit conversion from UTF-8.
    for (const Case& c : labels) {
        const QLabel* label = w.findChild<QLabel*>(c.name);
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->text(), QString::fromUtf8(c.text)) << c.name;
    }
    // Tested as a single flag because alignment() also returns the vertical part, which is left
    // open here.
    EXPECT_TRUE(ui.lbl_preview_img->alignment() & Qt::AlignHCenter);

    struct ButtonCase {
        const char* name;
        const char* text;
        bool enabled;
    };
    const ButtonCase buttons[] = {
        {"btn_start", "▶️ INICIAR ESCANEO", true},
        {"btn_pause", "⏸️ Pausar", false},
        {"btn_stop", "⏹️ Detener", false},
        {"btn_recover", "💾 RECUPERAR ARCHIVOS SELECCIONADOS", true},
        {"btn_refresh", "🔄 Refrescar Unidades", true},
        {"btn_load_image", "📁 Cargar Imagen (.img / .raw)", true},
        {"btn_select_all", "Seleccionar Todo", true},
        {"btn_deselect_all", "Deseleccionar Todo", true},
    };
    for (const ButtonCase& c : buttons) {
        const QPushButton* button = w.findChild<QPushButton*>(c.name);
        ASSERT_NE(button, nullptr) << c.name;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.name;
    }
    EXPECT_EQ(ui.scan_progressbar->minimum(), 0);
    EXPECT_EQ(ui.scan_progressbar->maximum(), 100);
    EXPECT_EQ(ui.scan_progressbar->value(), 0);
    EXPECT_EQ(ui.scan_progressbar->height(), 16);
    EXPECT_FALSE(ui.combo_drives->isEditable());
    EXPECT_TRUE(w.carved_items().empty());
    EXPECT_TRUE(w.preview_image().isNull());
    EXPECT_EQ(ui.tree->model()->rowCount(), 0);

    // Pause and stop do nothing while disabled.
    QTest::mouseClick(ui.btn_pause, Qt::LeftButton);
    QTest::mouseClick(ui.btn_stop, Qt::LeftButton);
    // The label and the engine are checked separately: a click that got through could change the
    // text without pausing the engine, or pause it without touching the text.
    EXPECT_EQ(ui.lbl_scan_status->text(), "Estado: Listo para escanear");
    EXPECT_FALSE(w.engine().is_paused());
}

// The captions are collected in the order findChildren walks the frame's children and are not
// sorted here, so the expected list also fixes the order of the boxes.
TEST(WindowLayout, FormatBoxesFollowTheSortedSignatureKeys) {
    WindowFixture f;
    const WindowWidgets& ui = f.ui;
    QStringList captions;
    for (QCheckBox* box : ui.ext_checkboxes_frame->findChildren<QCheckBox*>()) {
        captions << box->text();
        EXPECT_TRUE(box->isChecked());
        EXPECT_EQ(box->font().pointSize(), 9);
    }
    EXPECT_EQ(captions,
              (QStringList{".3GP", ".AVI", ".FLV", ".MKV", ".MOV", ".MP4", ".MPG", ".TS", ".WMV"}));
    // The lookup takes the extension key in lower case with its dot, while the caption shows it in
    // capitals.
    EXPECT_EQ(ui.format_box(".mp4")->text(), ".MP4"); // each carries its key in its name
}

// Each row gives the point size, weight and slant of one widget. Both flags are compared in both
// directions, so a plain text that turns bold fails just as a bold one that turns plain does.
TEST(WindowLayout, FontsOfTheNamedTexts) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    struct Case {
        QWidget* widget;
        int points;
        bool bold;
        bool italic;
    };
    const Case cases[] = {
        {w.findChild<QLabel*>("lbl_title"), 16, true, false},
        {w.findChild<QLabel*>("lbl_subtitle"), 10, false, true},
        {ui.lbl_det_id, 9, true, false},
        {ui.lbl_det_format, 10, false, false},
        {ui.lbl_preview_status, 9, false, true},
        {ui.lbl_scan_status, 10, true, false},
        {ui.lbl_scan_pct, 10, true, false},
        {ui.lbl_metric_offset, 9, false, false},
        {ui.lbl_metric_found, 9, true, false},
        {ui.lbl_preview_img, 10, false, false},
        {ui.btn_start, 10, true, false},
        {ui.combo_drives, 10, false, false},
        {ui.tree, 9, false, false},
        {ui.tree->horizontalHeader(), 10, true, false},
        {ui.btn_promo_free, 9, true, false},
        {w.findChild<QLabel*>("lbl_promo_main"), 11, true, false},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        // Qt may put off applying style and style sheet fonts until a widget is first shown.
        // Polishing it first makes font() return the final value.
        c.widget->ensurePolished();
        const QFont font = c.widget->font();
        const std::string name = c.widget->objectName().toStdString();
        // QFont::family() gives the family that was asked for, not the one the system substitutes,
        // so this holds on machines where that font is not installed.
        EXPECT_EQ(font.family(), "Segoe UI") << name;
        EXPECT_EQ(font.pointSize(), c.points) << name;
        EXPECT_EQ(font.bold(), c.bold) << name;
        EXPECT_EQ(font.italic(), c.italic) << name;
    }
}

// Compares colours in rendered pixels instead of reading the style sheet back, so a rule that is
// overridden or matches no widget is noticed.
TEST(WindowLayout, ThemeColoursAsDrawn) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    spin(std::chrono::milliseconds(50));
    struct Case {
        QWidget* widget;
        const char* background;
        const char* text; // nullptr: not checked
    };
    const Case cases[] = {
        {w.findChild<QWidget*>("header_panel"), "#25263A", nullptr},
        {w.findChild<QLabel*>("lbl_title"), "#25263A", "#89B4FA"},
        {w.findChild<QLabel*>("lbl_subtitle"), "#25263A", "#A6ADC8"},
        {ui.lbl_scan_status, "#25263A", "#89B4FA"},
        {ui.lbl_preview_status, "#25263A", "#89B4FA"},
        {ui.lbl_scan_pct, "#1E1E2E", "#CDD6F4"},
        {ui.lbl_metric_found, "#1E1E2E", "#A6E3A1"},
        {ui.lbl_det_format, "#1E1E2E", "#CDD6F4"},
        {ui.lbl_preview_img, "#181825", "#A6ADC8"},
        {ui.preview_canvas_frame, "#313244", nullptr}, // its 1-pixel border
        {ui.btn_start, "#2E7D32", "#FFFFFF"},
        {ui.btn_refresh, "#313244", "#CDD6F4"},
        {ui.btn_pause, "#181825", nullptr}, // disabled
        {ui.btn_stop, "#181825", nullptr},
        {ui.btn_recover, "#2E7D32", "#FFFFFF"},
        {ui.format_box(".mp4"), "#25263A", "#CDD6F4"},
        {w.findChild<QWidget*>("promo_banner"), "#89B4FA", nullptr}, // its border
        {ui.btn_promo_free, "#1565C0", "#FFFFFF"},
        {ui.btn_promo_buy, "#2E7D32", "#FFFFFF"},
        {ui.tree->viewport(), "#181825", nullptr},
        {ui.tree->horizontalHeader()->viewport(), "#313244", nullptr},
        {ui.scan_progressbar, "#181825", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.widget, nullptr);
        const std::string name = c.widget->objectName().toStdString();
        // The sample is the top left pixel, which is why widgets with a border are listed with the
        // border's colour. QColor::name() writes lower case hex digits, so it is raised to match
        // the table.
        EXPECT_EQ(pixel_of(c.widget, 0, 0).name(QColor::HexRgb).toUpper().toStdString(),
                  c.background)
            << name;
        if (c.text) {
            EXPECT_EQ(text_colour(c.widget).name().toUpper().toStdString(), c.text) << name;
        }
    }
    // The window's own background, and the progress bar's fill once it moves.
    EXPECT_EQ(pixel_of(&w, w.width() - 3, w.height() - 3).name().toUpper(), "#1E1E2E");
    // 100 is the bar's maximum, so the fill covers its length and must reach x = 5. Row 8 is
    // halfway down the 16-pixel bar.
    ui.scan_progressbar->setValue(100);
    EXPECT_EQ(pixel_of(ui.scan_progressbar, 5, 8).name().toUpper(), "#89B4FA");
}

TEST(WindowLayout, ResultsTableColumnsAndSelection) {
    WindowFixture f;
    ResultsTable* tree = f.ui.tree;
    struct Case {
        const char* heading;
        int width;
        Qt::Alignment alignment;
    };
    const Case columns[] = {
        {"ID", 50, Qt::AlignHCenter},
        {"Extensión", 90, Qt::AlignHCenter},
        {"Offset Sector (Hex)", 160, Qt::AlignHCenter},
        {"Offset (Bytes)", 150, Qt::AlignRight},
        {"Tamaño Estimado", 150, Qt::AlignRight},
        {"Estado", 120, Qt::AlignHCenter},
    };
    ASSERT_EQ(tree->model()->columnCount(), 6);
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(tree->model()->headerData(c, Qt::Horizontal).toString(),
                  QString::fromUtf8(columns[c].heading));
        // The given widths are kept; only the last column, which takes the spare width, gives
        // way where the viewport is narrower than all of them (the fit tests show the rest).
        if (c < 5) {
            // A lower bound and not an equality, because a column may be wider than its given
            // width when its texts need the room.
            EXPECT_GE(tree->columnWidth(c), columns[c].width);
        }
        // The mask drops the vertical flags, so only the horizontal alignment is compared with the
        // table above.
        EXPECT_EQ(ItemTableModel::alignment(c) & Qt::AlignHorizontal_Mask, columns[c].alignment);
    }
    EXPECT_EQ(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(tree->rowHeight(), 26);
    // No row header: the first column starts at the table's left edge, under its heading.
    EXPECT_EQ(tree->horizontalHeader()->sectionViewportPosition(0), 0);
    EXPECT_EQ(tree->horizontalHeader()->geometry().left(), tree->viewport()->geometry().left());
    // QRect::bottom() is the last row inside the rectangle (top + height - 1), so one is added to
    // get the first row below the header. The viewport must begin exactly there, with no gap or
    // overlap.
    EXPECT_EQ(tree->horizontalHeader()->geometry().bottom() + 1,
              tree->viewport()->geometry().top());
}

// Covers the substitution and both ways it can fail. Text without a ${...} name, including Qt's
// own %1 markers, must come through unchanged.
TEST(Theme, NamedColoursInStyleSheets) {
    EXPECT_EQ(themed("a { color: ${TEXT_COLOR}; background: ${BG_COLOR}; }"),
              "a { color: #CDD6F4; background: #1E1E2E; }");
    EXPECT_EQ(themed("no names, %1"), "no names, %1");
    EXPECT_THROW(themed("b { color: ${NO_SUCH_COLOR}; }"), std::logic_error);
    // The name has no closing brace of its own here, and the next one belongs to the rule. That
    // must raise the same error as an unknown name instead of yielding a half-replaced style
    // sheet.
    EXPECT_THROW(themed("c { color: ${TEXT_COLOR; }"), std::logic_error);
    EXPECT_FALSE(window_style_sheet().contains("${"));
}

// The extension, the size of 24 bytes and the path are fixed and no status is given, so the cell
// texts expected below differ between records only through the id and the offset.
CarvedItemRecord record(std::int64_t id, std::uint64_t offset) {
    CarvedVideoItem item(id, ".mp4", offset, 24, "/tmp/x.img");
    return item.to_dict();
}

TEST(ItemTableModel, PassesTheModelTesterThroughBatchesAndResets) {
    CarvedItemStore records;
    // The model works on the store it is given, so the store is declared first and destroyed last.
    // The tester comes after the model for the same reason.
    ItemTableModel model(records, nullptr);
    // Attached while the model is still empty so that it sees every later insertion and reset. In
    // Fatal mode a broken model rule aborts the run instead of being logged.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (std::int64_t id = 1; id <= 50; ++id)
        records.insert_or_assign(record(id, 1048576ULL * id));
    EXPECT_EQ(model.rowCount(), 0); // stored, not yet shown
    // The second call finds nothing new and must add no rows. If it added the batch again, the
    // count below would be 101 instead of 51.
    model.show_new_rows();
    model.show_new_rows();
    // The offset is 11 x 1048576, which is B00000 in hex. The cells below show it padded to ten
    // hex digits and, in decimal, with separators between the thousands.
    records.insert_or_assign(record(51, 11534336));
    model.show_new_rows();
    ASSERT_EQ(model.rowCount(), 51);
    // Rows count from zero, so row 50 holds the 51st record, the one that arrived after the first
    // batch was shown.
    const QModelIndex last = model.index(50, 0);
    EXPECT_EQ(model.data(last).toString(), "51");
    EXPECT_EQ(model.data(model.index(50, 1)).toString(), ".MP4");
    EXPECT_EQ(model.data(model.index(50, 2)).toString(), "0x0000B00000");
    EXPECT_EQ(model.data(model.index(50, 3)).toString(), "11,534,336");
    EXPECT_EQ(model.data(model.index(50, 4)).toString(), "0.00 MB (24 B)");
    EXPECT_EQ(model.data(model.index(50, 5)).toString(), "Detectado");
    // Clearing the model also empties the store it was built on, so the caller need not clear the
    // records separately.
    model.clear();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(records.empty());
}

TEST(ItemTableModel, TheWindowsModelPassesTheTesterThroughAScansMessages) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    QAbstractItemModelTester tester(ui.tree_model,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // More items than one pump run takes, some under an id that came before (their rows are
    // added again), with the grid shown over the same model.
    w.findChild<QPushButton*>("btn_view_grid")->click();
    // The last offset is 25000 x 1048576 = 26214400000, beyond 32 bits, hence the 64-bit factor.
    for (std::int64_t id = 1; id <= 25000; ++id)
        w.message_queue().put(WorkerMessage::carved_item(record(id, 1048576ULL * id)));
    // These ids replace records already stored, at offset 512, and each must also add a row of its
    // own.
    for (std::int64_t id : {7, 19999, 25000})
        w.message_queue().put(WorkerMessage::carved_item(record(id, 512)));
    // One poll may leave messages in the queue, so polling goes on until it is empty. Counting
    // rows after a single call could come too early.
    while (w.message_queue().size() > 0)
        w._poll_queue();
    // 25000 first arrivals plus 3 repeats. The first repeat, id 7, therefore stands at row 25000.
    ASSERT_EQ(ui.tree_model->rowCount(), 25003);
    EXPECT_EQ(ui.tree_model->data(ui.tree_model->index(25000, 0)).toString(), "7");
    // Row 6 is where id 7 first appeared. It now shows 0x200, the new offset of 512, because a row
    // shows the current record for its id and not a copy from when it was added.
    EXPECT_EQ(ui.tree_model->data(ui.tree_model->index(6, 2)).toString(), "0x0000000200");
    // A row far down is selected so that the reset happens with a live selection and current
    // index, which the view must let go of when the rows vanish.
    ui.tree->selectRow(24000);
    // A new scan empties the table; the next scan's rows come as the first did.
    ui.tree_model->clear();
    EXPECT_EQ(ui.tree_model->rowCount(), 0);
    // Id 1 was already used before the reset. It must give exactly one row, which shows that
    // neither old rows nor a stale count of shown rows survived the clear.
    w.message_queue().put(WorkerMessage::carved_item(record(1, 4096)));
    w._poll_queue();
    EXPECT_EQ(ui.tree_model->rowCount(), 1);
}

} // namespace
} // namespace reelsift::test
