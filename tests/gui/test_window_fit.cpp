// The window as a user meets it at its sizes: nothing cut off, the thumbnail at its size, the
// split keeping its shares, disabled buttons drawn dimmed, and the keyboard reaching every
// control with a visible focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

#include "gui_test_support.h"
#include "item_table_model.h"
#include "previewer/preview_record.h"
#include "results_table.h"
#include "theme.h"
#include "ui_text.h"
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

// Resizes the window and lets its layout settle: rows that wrap or unwrap change heights,
// which lays the window out again, until nothing moves (on a busy machine that takes longer
// than any fixed wait).
void resize_and_settle(QWidget& w, int width, int height) {
    w.resize(width, height);
    spin(20ms);
    const auto geometry = [&w] {
        std::vector<QRect> all;
        for (QWidget* child : w.findChildren<QWidget*>())
            all.push_back(child->geometry());
        return all;
    };
    std::vector<QRect> before = geometry();
    for (int round = 0; round < 50; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        spin(10ms);
        std::vector<QRect> now = geometry();
        if (now == before)
            return;
        before = std::move(now);
    }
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
// table's viewport, so that the horizontal scroll bar has nothing to scroll. With `may_scroll`,
// columns whose texts need more than the viewport stand past it, and the bar scrolls to them.
void expect_columns_fit(const WindowWidgets& ui, bool may_scroll = false) {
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
    if (may_scroll && header->length() > ui.tree->viewport()->width()) {
        EXPECT_EQ(ui.tree->horizontalScrollBar()->maximum(),
                  header->length() - ui.tree->viewport()->width());
        EXPECT_TRUE(ui.tree->horizontalScrollBar()->isVisible());
        return;
    }
    EXPECT_EQ(header->length(), ui.tree->viewport()->width()); // no gap, no overhang
    EXPECT_EQ(ui.tree->horizontalScrollBar()->maximum(), 0);
}

// The extension column is as wide as the extensions need, whatever the statuses say, and the
// status column as wide as its longest status: at 1600 x 900 both stand whole in view.
TEST(FitsItsTexts, EachColumnIsSizedByItsOwnTexts) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    QHeaderView* header = ui.tree->horizontalHeader();
    resize_and_settle(w, 1600, 900);
    add_items(w);
    spin(50ms);
    const int extension_width = header->sectionSize(ItemTableModel::EXTENSION);
    CarvedItemRecord pieces =
        CarvedVideoItem(10, ".mkv", 1 << 20, 1 << 20, "/tmp/x.img", "Reensamblado (36 fragmentos)")
            .to_dict();
    w.message_queue().put(WorkerMessage::carved_item(pieces));
    w._poll_queue();
    spin(50ms);
    EXPECT_EQ(header->sectionSize(ItemTableModel::EXTENSION), extension_width);
    expect_columns_fit(ui);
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

// The window's texts in a wider font: every font the window asks for drawn 15% wider (the
// application font's stretch, which each widget's font inherits), for systems whose fonts run
// wider than Debian's.
class WiderFonts {
public:
    explicit WiderFonts(bool on) : before_(QApplication::font()) {
        if (!on)
            return;
        QFont wider = before_;
        wider.setStretch(115);
        QApplication::setFont(wider);
    }
    ~WiderFonts() { QApplication::setFont(before_); }
    WiderFonts(const WiderFonts&) = delete;
    WiderFonts& operator=(const WiderFonts&) = delete;

private:
    QFont before_;
};

// Whether `w` is inside the window's visible part all the way up: not cut by any ancestor.
bool shown_whole(QWidget* w) {
    const QRect own(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        const QRect area(up->mapTo(w->window(), QPoint(0, 0)), up->size());
        if (!area.contains(own))
            return false;
    }
    return true;
}

// The part of `w` that its ancestors leave in view, in window coordinates.
QRect shown_part(QWidget* w) {
    QRect shown(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget())
        shown &= QRect(up->mapTo(w->window(), QPoint(0, 0)), up->size());
    return shown;
}

// The texts a user reads, with the longest values the pane shows: the details of a terabyte
// offset and a 4 GiB size, and the placeholder's status.
void show_longest_details(MainAppGUI& w, const WindowWidgets& ui) {
    add_items(w);
    ui.tree->selectRow(8);
    PreviewRecord preview;
    preview.success = false;
    preview.image = RgbImage(kPreviewWidth, kPreviewHeight, 40, 40, 60);
    preview.message = "Previsualización No Disponible (Video Fragmentado o Sin Cabecera Completa)";
    w.message_queue().put(preview_ready_message(preview));
    w._poll_queue();
}

TEST(FitsItsTexts, AtEachSizeAndInBothFontsNothingIsCutNothingOverlapsAndTheDetailsShow) {
    struct Case {
        QSize size;
        bool wider;
        bool all_details; // every detail line in view, and the thumbnail whole
    };
    const Case cases[] = {
        {{1024, 700}, false, false}, {{1024, 700}, true, false},  {{1280, 800}, false, true},
        {{1280, 800}, true, true},   {{1920, 1080}, false, true}, {{1920, 1080}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + (c.wider ? " wider font" : " Debian's font"));
        WiderFonts fonts(c.wider);
        WindowFixture f;
        MainAppGUI& w = *f.window;
        const WindowWidgets& ui = f.ui;
        if (c.wider) {
            const QString text = QStringLiteral("Formatos de Video a Buscar:");
            ASSERT_GE(QFontMetrics(ui.btn_start->font()).horizontalAdvance(text),
                      QFontMetrics(ui_font(10, true)).horizontalAdvance(text) * 11 / 10);
        }
        resize_and_settle(w, c.size.width(), c.size.height());
        show_longest_details(w, ui);
        resize_and_settle(w, c.size.width(), c.size.height()); // the new texts laid out
        ASSERT_EQ(w.size(), c.size); // the window takes the size: 1024 x 700 holds

        // Every text whole in its widget, every control inside the window's visible part,
        // and no two controls on top of each other.
        std::vector<QWidget*> controls;
        for (QWidget* widget : w.findChildren<QWidget*>()) {
            if (!widget->isVisible() ||
                !(qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                  qobject_cast<QGroupBox*>(widget) || qobject_cast<QComboBox*>(widget)))
                continue;
            EXPECT_EQ(cut_text(widget), "") << name_of(widget).toStdString();
            if (!qobject_cast<QGroupBox*>(widget))
                controls.push_back(widget);
        }
        for (QWidget* control : controls) {
            if (!control->parentWidget()->inherits("QScrollArea") &&
                !ui.window->findChild<QWidget*>("details_box")->isAncestorOf(control)) {
                EXPECT_TRUE(shown_whole(control)) << name_of(control).toStdString();
            }
        }
        for (std::size_t i = 0; i < controls.size(); ++i)
            for (std::size_t j = i + 1; j < controls.size(); ++j) {
                if (controls[i]->isAncestorOf(controls[j]) ||
                    controls[j]->isAncestorOf(controls[i]))
                    continue;
                const QRect a = shown_part(controls[i]);
                const QRect b = shown_part(controls[j]);
                EXPECT_FALSE(a.intersects(b)) << name_of(controls[i]).toStdString() << " over "
                                              << name_of(controls[j]).toStdString();
            }
        // At the smallest size, and in the wider font at the default, a terabyte offset and a
        // 4 GiB size make the columns wider than the table: they stand whole, and it scrolls.
        expect_columns_fit(ui, !c.all_details || c.wider);

        // The detail lines in the visible part of their pane: all of them where the window
        // has its default size or more, the preview status and the size at the smallest.
        auto* details_view = w.findChild<QScrollArea*>(QStringLiteral("details_scroll"));
        ASSERT_NE(details_view, nullptr);
        const auto in_view = [&](QLabel* label) {
            const QRect shown(details_view->viewport()->mapTo(&w, QPoint(0, 0)),
                              details_view->viewport()->size());
            const QRect own(label->mapTo(&w, QPoint(0, 0)), label->size());
            return label->isVisible() && shown.contains(own);
        };
        EXPECT_TRUE(shown_whole(ui.lbl_preview_status));
        EXPECT_TRUE(in_view(ui.lbl_det_size));
        if (c.all_details) {
            for (QLabel* line : {ui.lbl_det_id, ui.lbl_det_format, ui.lbl_det_offset,
                                 ui.lbl_det_size, ui.lbl_det_confidence})
                EXPECT_TRUE(in_view(line)) << line->objectName().toStdString();
            EXPECT_GE(ui.lbl_preview_img->width(), kPreviewWidth);
            EXPECT_GE(ui.lbl_preview_img->height(), kPreviewHeight);
            EXPECT_EQ(ui.lbl_preview_img->pixmap().deviceIndependentSize().toSize(),
                      QSize(kPreviewWidth, kPreviewHeight));
        } else {
            // The thumbnail, shrunk, is still at least half its size.
            EXPECT_GE(ui.lbl_preview_img->width(), kPreviewWidth / 2);
            EXPECT_GE(ui.lbl_preview_img->height(), kPreviewHeight / 2);
        }

        // No scroll bar drawn without something to scroll.
        for (QScrollBar* bar : w.findChildren<QScrollBar*>()) {
            QWidget* area = bar->parentWidget() ? bar->parentWidget()->parentWidget() : nullptr;
            if (area && area->isVisible()) {
                EXPECT_EQ(bar->isVisible(), bar->maximum() > bar->minimum())
                    << name_of(area).toStdString();
            }
        }
    }
}

TEST(FitsItsTexts, TheFormatBoxesWrapOntoMoreRowsOnlyWhereTheRowIsShort) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    const auto box_rows = [&] {
        std::set<int> tops;
        for (QCheckBox* box : ui.ext_checkboxes_frame->findChildren<QCheckBox*>())
            tops.insert(box->mapTo(&w, QPoint(0, 0)).y());
        return tops.size();
    };
    const auto panel_height = [&] { return w.findChild<QWidget*>("config_panel")->height(); };
    resize_and_settle(w, 1280, 800);
    EXPECT_EQ(box_rows(), 1u);
    const int one_row = panel_height();
    resize_and_settle(w, 1024, 700);
    EXPECT_EQ(box_rows(), 2u);
    EXPECT_GT(panel_height(), one_row); // the panel made room for the second row
    // In order: the second row goes on where the first ended.
    std::vector<QPoint> places;
    for (QCheckBox* box : ui.ext_checkboxes_frame->findChildren<QCheckBox*>())
        places.push_back(box->pos());
    for (std::size_t i = 1; i < places.size(); ++i)
        EXPECT_TRUE(places[i].y() > places[i - 1].y() ||
                    (places[i].y() == places[i - 1].y() && places[i].x() > places[i - 1].x()));
    resize_and_settle(w, 1280, 800);
    EXPECT_EQ(box_rows(), 1u);
    EXPECT_EQ(panel_height(), one_row);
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
