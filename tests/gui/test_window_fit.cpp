// The window as a user meets it at its sizes: nothing cut off, the thumbnail at its size, the
// split keeping its shares, disabled buttons drawn dimmed, and the keyboard reaching every
// control with a visible focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include "gui_test_support.h"
#include "previewer/preview_record.h"
#include "results_table.h"
#include "theme.h"
#include "widgets.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

// What a control is called in a Tab walk: its object name, else its caption.
QString name_of(QWidget* w) {
    if (!w)
        return QStringLiteral("(none)");
    if (!w->objectName().isEmpty())
        return w->objectName();
    if (auto* box = qobject_cast<QCheckBox*>(w))
        return box->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    return QString::fromLatin1(w->metaObject()->className());
}

TEST(Keyboard, TabLeavesTheTableArrowsMoveInsideItAndTheFocusIsOutlined) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    for (std::int64_t id = 1; id <= 5; ++id)
        w.message_queue().put(WorkerMessage::carved_item(
            CarvedVideoItem(id, ".mp4", 1048576ULL * id, 24, "/tmp/x.img").to_dict()));
    w._poll_queue();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    ui.combo_drives->setFocus(Qt::TabFocusReason);
    QStringList walk{name_of(QApplication::focusWidget())};
    for (int i = 0; i < 20 && walk.back() != "btn_recover"; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walk << name_of(QApplication::focusWidget());
    }
    const QStringList expected = {
        "combo_drives",  "btn_refresh", "btn_load_image", "btn_select_all", "btn_deselect_all",
        "chk_3gp",       "chk_avi",     "chk_flv",        "chk_mkv",        "chk_mov",
        "chk_mp4",       "chk_mpg",     "chk_ts",         "chk_wmv",        "btn_start",
        "btn_view_list", "tree",        "btn_recover"};
    EXPECT_EQ(walk, expected) << walk.join(" > ").toStdString();

    // Inside the table the arrows move from row to row.
    ui.tree->setFocus(Qt::TabFocusReason);
    ui.tree->setCurrentIndex(ui.tree->model()->index(0, 0));
    QTest::keyClick(ui.tree, Qt::Key_Down);
    QTest::keyClick(ui.tree, Qt::Key_Down);
    EXPECT_EQ(ui.tree->currentIndex().row(), 2);
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #3");

    // The focused control is outlined in the accent colour; without the focus it is not.
    const QColor accent(ACCENT_BLUE);
    for (QWidget* control : std::vector<QWidget*>{ui.btn_refresh, ui.btn_recover, ui.combo_drives,
                                                  ui.format_box(".mp4"), ui.tree}) {
        SCOPED_TRACE(name_of(control).toStdString());
        const QSize before = control->size();
        control->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage focused = control->grab().toImage();
        EXPECT_EQ(focused.pixelColor(0, focused.height() / 2), accent);
        EXPECT_EQ(focused.pixelColor(focused.width() / 2, focused.height() - 1), accent);
        EXPECT_EQ(control->size(), before); // the outline takes no room of its own
        ui.lbl_det_id->setFocus();          // a label takes no focus: move it to the window
        w.setFocus();
        QApplication::processEvents();
        EXPECT_NE(control->grab().toImage().pixelColor(0, focused.height() / 2), accent);
    }
}

void resize_and_settle(QWidget& w, int width, int height) {
    w.resize(width, height);
    spin(50ms);
}

// Items as a real image gives them: the demo's kinds of rows, and a 4 GiB estimate far out.
void add_items(MainAppGUI& w) {
    const std::pair<const char*, std::uint64_t> items[] = {
        {".mp4", 24},       {".avi", 15728648}, {".mkv", 15728640},
        {".wmv", 5000},     {".flv", 5242889},  {".ts", 15728640},
        {".mov", 15728640}, {".mpg", 15728640}, {".mp4", 4294967296ULL},
    };
    std::int64_t id = 0;
    for (const auto& [ext, size] : items) {
        ++id;
        const std::uint64_t offset = id == 9 ? 999999999488ULL : 1048576ULL * id;
        w.message_queue().put(WorkerMessage::carved_item(
            CarvedVideoItem(id, ext, offset, size, "/tmp/x.img").to_dict()));
    }
    w._poll_queue();
}

// Every heading and cell text whole in its column, and the columns together no wider than the
// table's viewport, so that the horizontal scroll bar has nothing to scroll.
void expect_columns_fit(const WindowWidgets& ui) {
    QHeaderView* header = ui.tree->horizontalHeader();
    const QFontMetrics cells(ui.tree->font());
    const QFontMetrics headings(header->font());
    for (int c = 0; c < 6; ++c) {
        SCOPED_TRACE(c);
        const int width = header->sectionSize(c);
        const QString heading = ui.tree->model()->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(width, headings.horizontalAdvance(heading) + 8) << heading.toStdString();
        for (int row = 0; row < ui.tree->model()->rowCount(); ++row) {
            const QString text = ui.tree->model()->index(row, c).data().toString();
            EXPECT_GE(width, cells.horizontalAdvance(text) + 6) << text.toStdString();
        }
    }
    EXPECT_EQ(header->length(), ui.tree->viewport()->width()); // no gap, no overhang
    EXPECT_EQ(ui.tree->horizontalScrollBar()->maximum(), 0);
}

TEST(FitsItsTexts, ColumnsAtTheDefaultSizeAndTheLastColumnTakesTheSpareWidth) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    QHeaderView* header = ui.tree->horizontalHeader();
    ASSERT_EQ(ui.tree->font().family(), QFont(QStringLiteral("Segoe UI")).family());
    resize_and_settle(w, 1280, 800);
    {
        SCOPED_TRACE("empty table");
        expect_columns_fit(ui);
    }
    add_items(w); // with a 4 GiB estimate and a terabyte offset among them
    spin(50ms);
    {
        SCOPED_TRACE("long texts");
        expect_columns_fit(ui);
    }
    // Wider, every column has at least its given width, and only the last takes the rest.
    const int given[] = {50, 90, 160, 150, 150, 120};
    resize_and_settle(w, 1600, 900);
    expect_columns_fit(ui);
    std::vector<int> wide;
    for (int c = 0; c < 6; ++c) {
        EXPECT_GE(header->sectionSize(c), given[c]) << c;
        wide.push_back(header->sectionSize(c));
    }
    resize_and_settle(w, 1800, 900);
    expect_columns_fit(ui);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(header->sectionSize(c), wide[c]) << c;
    EXPECT_EQ(header->sectionSize(5), wide[5] + ui.tree->viewport()->width() -
                                          std::accumulate(wide.begin(), wide.end(), 0));
}

TEST(FitsItsTexts, AColumnTheUserSizesKeepsItsSize) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    add_items(w);
    resize_and_settle(w, 1600, 900);
    QHeaderView* header = ui.tree->horizontalHeader();
    header->resizeSection(2, 300); // as a drag of the heading's edge does
    spin(20ms);
    EXPECT_EQ(header->sectionSize(2), 300);
    EXPECT_EQ(header->length(), ui.tree->viewport()->width()); // the last column gave way
    resize_and_settle(w, 1280, 800);
    EXPECT_EQ(header->sectionSize(2), 300);
    // Past what the viewport holds, the table scrolls rather than cut the user's column.
    header->resizeSection(2, 900);
    spin(20ms);
    EXPECT_EQ(header->sectionSize(2), 900);
    EXPECT_GT(ui.tree->horizontalScrollBar()->maximum(), 0);
}

TEST(FitsItsTexts, TheMinimumSizeLeavesNothingCutOff) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    resize_and_settle(w, 100, 100);
    EXPECT_EQ(w.size(), w.minimumSize());
    EXPECT_GE(w.width(), 1024);
    EXPECT_GE(w.height(), 700);
    std::vector<QWidget*> whole;
    for (QCheckBox* box : w.findChildren<QCheckBox*>())
        whole.push_back(box);
    for (const char* name : {"lbl_promo_main", "lbl_promo_sub", "lbl_subtitle"})
        whole.push_back(w.findChild<QWidget*>(name));
    whole.push_back(ui.btn_start);
    whole.push_back(ui.btn_recover);
    for (QWidget* widget : whole) {
        ASSERT_NE(widget, nullptr);
        EXPECT_GE(widget->width(), widget->sizeHint().width()) << name_of(widget).toStdString();
    }
    // The thumbnail is still at least half its size.
    EXPECT_GE(ui.lbl_preview_img->width(), kPreviewWidth / 2);
    EXPECT_GE(ui.lbl_preview_img->height(), kPreviewHeight / 2);
}

TEST(FitsItsTexts, TheThumbnailKeepsItsPlaceAndIsShownWhole) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    auto* details = w.findChild<QWidget*>(QStringLiteral("details_scroll"));
    ASSERT_NE(details, nullptr);
    for (const QSize size : {QSize(1280, 800), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        resize_and_settle(w, size.width(), size.height());
        const QRect canvas_before = ui.preview_canvas_frame->geometry();
        const QRect details_before = details->geometry();
        PreviewRecord preview;
        preview.success = true;
        preview.image = RgbImage(kPreviewWidth, kPreviewHeight, 200, 40, 40);
        preview.message = "Previsualización obtenida correctamente";
        w.message_queue().put(preview_ready_message(preview));
        w._poll_queue();
        spin(50ms);
        EXPECT_EQ(ui.lbl_preview_img->pixmap().deviceIndependentSize().toSize(),
                  QSize(kPreviewWidth, kPreviewHeight));
        EXPECT_GE(ui.lbl_preview_img->height(), kPreviewHeight);
        EXPECT_EQ(ui.preview_canvas_frame->geometry(), canvas_before); // its place was kept
        EXPECT_EQ(details->geometry(), details_before);
    }
}

TEST(FitsItsTexts, TheSplitSharesWidthChangesThreeToTwoAndComesBack) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    resize_and_settle(w, 1280, 800);
    const QList<int> start = ui.main_split->sizes();
    EXPECT_NEAR(start[0] * 2.0, start[1] * 3.0, 5.0); // 3 : 2 from the start
    const int narrow = w.minimumSize().width();
    for (const int width : {narrow, 1600, narrow + 37}) {
        SCOPED_TRACE(width);
        resize_and_settle(w, width, 800);
        const QList<int> sizes = ui.main_split->sizes();
        const int change = width - 1280;
        EXPECT_NEAR(sizes[0] - start[0], change * 3.0 / 5.0, 1.0);
        EXPECT_NEAR(sizes[1] - start[1], change * 2.0 / 5.0, 1.0);
        resize_and_settle(w, 1280, 800);
        EXPECT_EQ(ui.main_split->sizes(), start); // the round trip comes back exactly
    }
}

// The most colourful pixel of a widget as drawn: the largest spread between its channels.
int most_colourful(QWidget* w) {
    const QImage image = w->grab().toImage();
    int spread = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            spread = std::max(spread, std::max({c.red(), c.green(), c.blue()}) -
                                          std::min({c.red(), c.green(), c.blue()}));
        }
    return spread;
}

TEST(DisabledButtons, AreDrawnDimmedEmojiIncluded) {
    WindowFixture f;
    const WindowWidgets& ui = f.ui;
    QApplication::processEvents();
    // #6C7086 on #181825: nothing drawn more colourful than the disabled text colour.
    const QColor dim(DISABLED_TEXT_COLOR);
    const int dim_spread = std::max({dim.red(), dim.green(), dim.blue()}) -
                           std::min({dim.red(), dim.green(), dim.blue()});
    for (QPushButton* button : {ui.btn_pause, ui.btn_stop, ui.btn_start}) {
        SCOPED_TRACE(button->objectName().toStdString());
        button->setEnabled(false);
        EXPECT_LE(most_colourful(button), dim_spread + 2);
        EXPECT_EQ(pixel_of(button, 2, 2).name().toUpper(), "#181825");
    }
    // Enabled again, the caption has its colours back.
    ui.btn_pause->setEnabled(true);
    EXPECT_GT(most_colourful(ui.btn_pause), dim_spread + 40);
}

} // namespace
} // namespace reelsift::test
