// The results table: rows of one height placed by their number, selection of whole rows by
// mouse and keyboard, tables too long for pixel positions, and rows drawn in the theme.
#include <gtest/gtest.h>

#include <set>

#include <QAbstractTableModel>
#include <QAccessible>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QtTest/QTest>

#include "carver/messages/messages.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "results_table.h"
#include "theme.h"

namespace reelsift::test {
namespace {

// A table of `rows` rows whose cells give their row and column, holding nothing per row.
class CountingModel : public QAbstractTableModel {
public:
    explicit CountingModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : rows_;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : 3;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("%1/%2").arg(index.row()).arg(index.column());
    }
    void add_rows(int count) {
        beginInsertRows(QModelIndex(), rows_, rows_ + count - 1);
        rows_ += count;
        endInsertRows();
    }
    void remove_last_rows(int count) {
        beginRemoveRows(QModelIndex(), rows_ - count, rows_ - 1);
        rows_ -= count;
        endRemoveRows();
    }

private:
    int rows_;
};

struct TableFixture {
    explicit TableFixture(int rows) : model(rows) {
        table.setModel(&model);
        table.setSelectionBehavior(QAbstractItemView::SelectRows);
        table.setSelectionMode(QAbstractItemView::ExtendedSelection);
        table.setRowHeight(26);
        for (int c = 0; c < 3; ++c)
            table.setColumnWidth(c, 60 + 10 * c);
        table.resize(400, 300);
        table.show();
        QApplication::processEvents();
    }
    std::set<int> selected_rows() const {
        std::set<int> rows;
        for (const QModelIndex& index : table.selectionModel()->selectedRows())
            rows.insert(index.row());
        return rows;
    }
    QPoint centre_of_row(int row) const { return table.visualRect(model.index(row, 1)).center(); }

    CountingModel model;
    ResultsTable table;
};

TEST(ResultsTable, RowsStandAtTheirNumberTimesTheHeightAndPointsFindThem) {
    TableFixture f(1000);
    ResultsTable& table = f.table;
    const int page = table.viewport()->height() / 26;
    EXPECT_EQ(table.verticalScrollBar()->maximum(), 1000 - page);
    EXPECT_EQ(table.verticalScrollBar()->pageStep(), page);
    EXPECT_EQ(table.horizontalHeader()->geometry().bottom() + 1,
              table.viewport()->geometry().top());
    for (const int first : {0, 7, 1000 - page}) {
        table.verticalScrollBar()->setValue(first);
        SCOPED_TRACE(first);
        EXPECT_EQ(table.firstVisibleRow(), first);
        for (const int row : {first, first + 1, first + page - 1}) {
            for (int c = 0; c < 3; ++c) {
                const QModelIndex index = f.model.index(row, c);
                const QRect rect = table.visualRect(index);
                EXPECT_EQ(rect, QRect(table.horizontalHeader()->sectionViewportPosition(c),
                                      (row - first) * 26, 60 + 10 * c, 26));
                EXPECT_EQ(table.indexAt(rect.topLeft()), index);
                EXPECT_EQ(table.indexAt(rect.bottomRight()), index);
            }
        }
    }
    // Past the last column, and below the last row of a short table, is no row.
    EXPECT_FALSE(table.indexAt(QPoint(60 + 70 + 80 + 5, 5)).isValid());
    TableFixture few(3);
    EXPECT_EQ(few.table.verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(few.table.indexAt(QPoint(5, 3 * 26 + 1)).isValid());
    EXPECT_TRUE(few.table.indexAt(QPoint(5, 3 * 26 - 1)).isValid());
    few.model.add_rows(1);
    EXPECT_TRUE(few.table.indexAt(QPoint(5, 3 * 26 + 1)).isValid());

    // Rows taken away shorten the scroll range again.
    table.verticalScrollBar()->setValue(1000 - page);
    f.model.remove_last_rows(995);
    EXPECT_EQ(table.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(table.verticalScrollBar()->value(), 0);
    EXPECT_EQ(table.lastVisibleRow(), 4);
}

TEST(ResultsTable, ScrollToBringsTheRowWhereItsHintSays) {
    TableFixture f(1000);
    ResultsTable& table = f.table;
    const int page = table.viewport()->height() / 26;
    struct Case {
        int first_before;
        int row;
        QAbstractItemView::ScrollHint hint;
        int first_after;
    };
    const Case cases[] = {
        {0, 3, QAbstractItemView::EnsureVisible, 0},     // already shown
        {0, page, QAbstractItemView::EnsureVisible, 1},  // just below: one row on
        {500, 20, QAbstractItemView::EnsureVisible, 20}, // above: to the top
        {0, 600, QAbstractItemView::PositionAtTop, 600},
        {0, 600, QAbstractItemView::PositionAtBottom, 600 - page + 1},
        {0, 600, QAbstractItemView::PositionAtCenter, 600 - page / 2},
        {0, 999, QAbstractItemView::PositionAtTop, 1000 - page}, // no further than the end
    };
    for (const Case& c : cases) {
        table.verticalScrollBar()->setValue(c.first_before);
        table.scrollTo(f.model.index(c.row, 0), c.hint);
        EXPECT_EQ(table.verticalScrollBar()->value(), c.first_after) << c.row << " " << c.hint;
    }
}

TEST(ResultsTable, MouseAndKeyboardSelectWholeRows) {
    TableFixture f(100);
    ResultsTable& table = f.table;
    QWidget* viewport = table.viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.centre_of_row(2));
    EXPECT_EQ(f.selected_rows(), (std::set<int>{2}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, f.centre_of_row(5));
    EXPECT_EQ(f.selected_rows(), (std::set<int>{2, 3, 4, 5}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, f.centre_of_row(3));
    EXPECT_EQ(f.selected_rows(), (std::set<int>{2, 4, 5}));

    table.setFocus();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.centre_of_row(10));
    QTest::keyClick(&table, Qt::Key_Down);
    QTest::keyClick(&table, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(table.currentIndex().row(), 12);
    EXPECT_EQ(f.selected_rows(), (std::set<int>{11, 12}));
    QTest::keyClick(&table, Qt::Key_PageDown);
    const int page = viewport->height() / 26;
    EXPECT_EQ(table.currentIndex().row(), 12 + page);
    QTest::keyClick(&table, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(table.currentIndex().row(), 99);
    EXPECT_EQ(table.lastVisibleRow(), 99); // brought into view
    QTest::keyClick(&table, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(table.currentIndex().row(), 0);
    EXPECT_EQ(table.firstVisibleRow(), 0);
    QTest::keyClick(&table, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(f.selected_rows().size(), 100u);

    table.selectRow(40);
    EXPECT_EQ(f.selected_rows(), (std::set<int>{40}));
    EXPECT_EQ(table.currentIndex().row(), 40);
    // A Shift click extends from the row selected so.
    table.scrollTo(f.model.index(40, 0), QAbstractItemView::PositionAtTop);
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, f.centre_of_row(42));
    EXPECT_EQ(f.selected_rows(), (std::set<int>{40, 41, 42}));

    // The keys never land on a hidden column.
    table.horizontalHeader()->hideSection(0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, f.centre_of_row(44));
    QTest::keyClick(&table, Qt::Key_Home);
    EXPECT_EQ(table.currentIndex().column(), 1);
    EXPECT_EQ(table.currentIndex().row(), 44);
    EXPECT_EQ(f.selected_rows(), (std::set<int>{44}));
}

// 60 million rows lie 1.5 thousand million pixels deep: the last row is still reached, shown,
// clicked and selected together with all the rows before it.
TEST(ResultsTable, TheFarEndOfAHugeTableIsReachedAndSelected) {
    constexpr int kRows = 60'000'000;
    TableFixture f(kRows);
    ResultsTable& table = f.table;
    table.setFocus();
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, f.centre_of_row(0));
    QTest::keyClick(&table, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(table.currentIndex().row(), kRows - 1);
    EXPECT_EQ(table.lastVisibleRow(), kRows - 1);
    const QRect last = table.visualRect(f.model.index(kRows - 1, 0));
    EXPECT_TRUE(table.viewport()->rect().contains(last)) << last.y();
    EXPECT_LT(table.visualRect(f.model.index(0, 0)).top(), 0); // far above, on its side
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, f.centre_of_row(kRows - 2));
    EXPECT_EQ(f.selected_rows(), (std::set<int>{kRows - 2}));
    // Back to the top by the scroll bar, then a Shift click there: the selection runs from
    // the row clicked at the far end.
    table.verticalScrollBar()->setValue(0);
    EXPECT_EQ(table.firstVisibleRow(), 0);
    QTest::mouseClick(table.viewport(), Qt::LeftButton, Qt::ShiftModifier, f.centre_of_row(0));
    const SelectedRows rows(table.selectionModel()->selection()); // what recovery reads
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows - 1));
    EXPECT_EQ(rows.first(), 0);
    EXPECT_EQ(rows.at(rows.size() - 1), kRows - 2);
    EXPECT_FALSE(table.selectionModel()->isRowSelected(kRows - 1, QModelIndex()));
}

// In the window's theme a selected row is drawn in the selection colour, the others on the
// table's surface, with their texts.
TEST(ResultsTable, TheWindowDrawsSelectedRowsInTheSelectionColour) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    for (std::int64_t id = 1; id <= 3; ++id)
        w.message_queue().put(WorkerMessage::carved_item(
            CarvedVideoItem(id, ".mp4", 4096 * id, 1048576, "/img/a.img").to_dict()));
    w._poll_queue();
    ResultsTable& table = *f.ui.tree;
    ASSERT_EQ(table.model()->rowCount(), 3);
    table.selectRow(1);
    spin(std::chrono::milliseconds(50));
    const QImage shot = table.viewport()->grab().toImage();
    auto colour_at = [&](int row) {
        return shot.pixelColor(3, row * 26 + 3).name().toUpper().toStdString();
    };
    EXPECT_EQ(colour_at(0), QString(SURFACE_COLOR).toUpper().toStdString());
    EXPECT_EQ(colour_at(1), QString(HOVER_COLOR).toUpper().toStdString());
    EXPECT_EQ(colour_at(2), QString(SURFACE_COLOR).toUpper().toStdString());
    EXPECT_EQ(colour_at(4), QString(SURFACE_COLOR).toUpper().toStdString()); // below the rows
    // Some pixels of each row's text differ from its background.
    for (int row = 0; row < 3; ++row) {
        const QColor background = shot.pixelColor(3, row * 26 + 3);
        int text_pixels = 0;
        for (int x = 0; x < 50; ++x)
            for (int y = row * 26; y < row * 26 + 26; ++y)
                text_pixels += shot.pixelColor(x, y) != background;
        EXPECT_GT(text_pixels, 10) << row;
    }
}

// A screen reader's view of the window's table: the table interface, read through QAccessible.
TEST(ResultsTableAccessibility, ReadsAsATableOfHeadersCellsSelectionAndCurrentCell) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    ResultsTable* tree = f.ui.tree;
    for (std::int64_t id = 1; id <= 40; ++id)
        w.message_queue().put(WorkerMessage::carved_item(
            CarvedVideoItem(id, id % 2 ? ".mp4" : ".avi", 1048576ULL * id, 24, "/tmp/x.img")
                .to_dict()));
    w._poll_queue();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(tree);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(cells->rowCount(), 40);
    EXPECT_EQ(cells->columnCount(), 6);
    const QStringList headings = {
        "ID", "Extensión", "Offset Sector (Hex)", "Offset (Bytes)", "Tamaño Estimado", "Estado"};
    for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(cells->columnDescription(c), headings[c]);
        QAccessibleInterface* header = table->child(c); // the headers are the first row
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
        EXPECT_EQ(header->text(QAccessible::Name), headings[c]);
    }

    // Cells: their texts are the table's, their headers their columns', and the children
    // count them row by row after the headers.
    for (const auto& [row, column] : {std::pair{0, 0}, {6, 1}, {39, 3}, {12, 4}}) {
        SCOPED_TRACE(row * 10 + column);
        QAccessibleInterface* cell = cells->cellAt(row, column);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->role(), QAccessible::Cell);
        EXPECT_EQ(cell->text(QAccessible::Name),
                  tree->model()->index(row, column).data().toString());
        QAccessibleTableCellInterface* place = cell->tableCellInterface();
        ASSERT_NE(place, nullptr);
        EXPECT_EQ(place->rowIndex(), row);
        EXPECT_EQ(place->columnIndex(), column);
        ASSERT_EQ(place->columnHeaderCells().size(), 1);
        EXPECT_EQ(place->columnHeaderCells()[0]->text(QAccessible::Name), headings[column]);
        EXPECT_EQ(table->indexOfChild(cell), (row + 1) * 6 + column);
        EXPECT_EQ(table->child((row + 1) * 6 + column), cell);
        EXPECT_EQ(cell->parent(), table);
    }
    EXPECT_EQ(cells->cellAt(0, 0)->text(QAccessible::Name), "1");
    EXPECT_EQ(cells->cellAt(6, 1)->text(QAccessible::Name), ".MP4");
    EXPECT_EQ(cells->cellAt(40, 0), nullptr); // past the last row
    // A point on the screen finds the cell drawn there.
    const QRect shown = tree->visualRect(tree->model()->index(2, 2));
    const QPoint on_screen = tree->viewport()->mapToGlobal(shown.center());
    EXPECT_EQ(table->childAt(on_screen.x(), on_screen.y()), cells->cellAt(2, 2));
    EXPECT_EQ(cells->cellAt(2, 2)->rect().center(), on_screen);

    // The selection, made in the table, read back; and a row selected through the interface
    // is selected in the table and shows its details.
    tree->selectRow(3);
    tree->selectionModel()->select(tree->model()->index(7, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(cells->selectedRows(), (QList<int>{3, 7}));
    EXPECT_EQ(cells->selectedRowCount(), 2);
    EXPECT_EQ(cells->selectedCellCount(), 12);
    EXPECT_TRUE(cells->isRowSelected(7));
    EXPECT_FALSE(cells->isRowSelected(4));
    EXPECT_TRUE(cells->cellAt(7, 5)->state().selected);
    EXPECT_FALSE(cells->cellAt(4, 5)->state().selected);
    EXPECT_TRUE(cells->unselectRow(3));
    EXPECT_TRUE(cells->selectRow(20));
    EXPECT_EQ(cells->selectedRows(), (QList<int>{7, 20}));
    EXPECT_EQ(f.ui.lbl_det_id->text(), "ID Ítem: #8"); // the topmost selected row's details

    // The current cell is the focus child, and follows the keyboard.
    tree->setFocus();
    tree->setCurrentIndex(tree->model()->index(5, 2));
    QAccessibleInterface* current = table->focusChild();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->tableCellInterface()->rowIndex(), 5);
    EXPECT_EQ(current->tableCellInterface()->columnIndex(), 2);
    EXPECT_TRUE(current->state().active);

    // Rows that come later are read too; a new scan's empty table has none.
    w.message_queue().put(WorkerMessage::carved_item(
        CarvedVideoItem(41, ".mkv", 99 * 1048576ULL, 24, "/tmp/x.img").to_dict()));
    w._poll_queue();
    EXPECT_EQ(cells->rowCount(), 41);
    EXPECT_EQ(cells->cellAt(40, 1)->text(QAccessible::Name), ".MKV");
    f.ui.tree_model->clear();
    EXPECT_EQ(cells->rowCount(), 0);
    EXPECT_EQ(cells->cellAt(0, 0), nullptr);
    EXPECT_TRUE(cells->selectedRows().isEmpty());
}

} // namespace
} // namespace reelsift::test
