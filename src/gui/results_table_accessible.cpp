/*
 * Presents a ResultsTable to assistive technology as a table of column headers and cells. The
 * factory at the end makes a TableAccessible for the view, and that makes a CellAccessible when a
 * position is first asked for, registers it with QAccessible and finds it again by a key. Children
 * are numbered row by row with the headers as row -1, so a child's number is (row + 1) * columns +
 * column; child, indexOfChild and the focus event sent by the view must agree on this. When the
 * view reports changed rows, the cells made so far are dropped.
 */
#include "results_table_accessible.h"

#include <cstdint>
#include <unordered_map>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>

#include "item_table_model.h"
#include "results_table.h"

namespace reelsift {

namespace {

class TableAccessible;

// A cell, or a column header where `row` is -1. Cells are positions, as a table view's are:
// one outlives a change of the rows only as long as its position is still in the table.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(ResultsTable* view, int row, int column)
        : view_(view), row_(row), column_(column) {}

    // Asked anew each time, since the model may shrink, or the view go away, while a client still
    // holds the cell. Row -1 is valid because it stands for the header.
    bool isValid() const override {
        return view_ && view_->model() && column_ >= 0 && column_ < view_->model()->columnCount() &&
               row_ >= -1 && row_ < view_->model()->rowCount();
    }
    // A cell has no QObject behind it, so Qt cannot look it up by object; TableAccessible keeps
    // its id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        // Gives the interface QAccessible caches for the view, the same object each time, which
        // indexOfChild relies on when it compares pointers. It is null once the view is gone.
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QString text(QAccessible::Text t) const override {
        // A cell's name and its value are both the displayed text; other kinds of text are empty.
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return {};
        if (row_ < 0)
            return view_->model()->headerData(column_, Qt::Horizontal).toString();
        return view_->model()->index(row_, column_).data().toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Screen coordinates, as QAccessible expects. Headers and cells are mapped through different
    // widgets, because the header has its own viewport above the table's.
    QRect rect() const override {
        if (!isValid())
            return {};
        QHeaderView* header = view_->horizontalHeader();
        if (row_ < 0) {
            const QRect section(header->sectionViewportPosition(column_), 0,
                                header->sectionSize(column_), header->height());
            return QRect(header->viewport()->mapToGlobal(section.topLeft()), section.size());
        }
        const QRect cell = view_->visualRect(view_->model()->index(row_, column_));
        return QRect(view_->viewport()->mapToGlobal(cell.topLeft()), cell.size());
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid())
            return s;
        const QRect shown = view_->viewport()->rect();
        if (row_ < 0) {
            s.invisible = view_->horizontalHeader()->isHidden();
            return s;
        }
        const QRect cell = view_->visualRect(view_->model()->index(row_, column_));
        // A cell scrolled out of view has a rectangle outside the viewport, and one in a hidden
        // column has an empty rectangle; neither intersects, so both are reported as invisible.
        s.invisible = !cell.intersects(shown);
        s.offscreen = s.invisible;
        s.selectable = true;
        s.multiSelectable = true;
        s.extSelectable = true;
        s.focusable = true;
        s.selected = isSelected();
        const QModelIndex current = view_->currentIndex();
        // The current cell stays active when the keyboard is elsewhere, but counts as focused only
        // while the view has the focus.
        s.active = current.isValid() && current.row() == row_ && current.column() == column_;
        s.focused = s.active && view_->hasFocus();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the second base class lies at another address inside the object, and
        // through void* the caller could not correct a plain `this`.
        return type == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override {
        // The row test comes first, so a header is never reported as selected.
        return row_ >= 0 && isValid() && view_->selectionModel() &&
               view_->selectionModel()->isRowSelected(row_, QModelIndex());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    // Becomes null when the view is destroyed, which the checks on view_ depend on.
    QPointer<ResultsTable> view_;
    int row_;
    int column_;
};

class TableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableAccessible(ResultsTable* view) : QAccessibleWidget(view, QAccessible::Table) {}
    // The cells are registered with QAccessible separately and would otherwise stay in its cache
    // after the table's interface is gone.
    ~TableAccessible() override { forget_cells(); }

    ResultsTable* view() const { return static_cast<ResultsTable*>(widget()); }
    QAbstractItemModel* model() const { return view()->model(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        // Anything but the table interface is left to the widget's own implementation.
        return QAccessibleWidget::interface_cast(type);
    }

    // --- children: the column headers, then the cells row by row ---
    int childCount() const override {
        // Counted in 64 bits and then capped: 500 million rows of 5 columns make over 2.5 billion
        // children, more than an int holds. The extra row is the headers.
        const std::int64_t count = (std::int64_t{rowCount()} + 1) * columnCount();
        return static_cast<int>(std::min<std::int64_t>(count, INT32_MAX));
    }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0 || index >= childCount())
            return nullptr;
        // Undoes the numbering: with 6 columns, child 4 is the header of column 4 (4 / 6 - 1 =
        // -1), and child 20 is row 2, column 2.
        return cell(index / columns - 1, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An interface from another table, or one that is not a cell, is no child of this one. The
        // const_cast below is needed because tableCellInterface is not a const method.
        if (!child || child->parent() != this)
            return -1;
        auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cell)
            return -1;
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint in_view = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(in_view);
        // indexAt does not check the viewport's bounds: a point over the headings has a negative y
        // and may match a row scrolled off above. The contains test rejects it, so that the header
        // is tried next.
        if (index.isValid() && view()->viewport()->rect().contains(in_view))
            return cell(index.row(), index.column());
        QHeaderView* header = view()->horizontalHeader();
        const QPoint in_header = header->viewport()->mapFromGlobal(QPoint(x, y));
        if (header->viewport()->rect().contains(in_header)) {
            const int column = header->logicalIndexAt(in_header.x());
            if (column >= 0)
                return cell(-1, column);
        }
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        return current.isValid() ? cell(current.row(), current.column()) : nullptr;
    }

    // --- the table ---
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        // Row -1 is refused here: headers are reached through child, childAt or a cell's
        // columnHeaderCells, not as table rows.
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
            return nullptr;
        return cell(row, column);
    }
    int columnCount() const override { return model() ? model()->columnCount() : 0; }
    int rowCount() const override { return model() ? model()->rowCount() : 0; }
    QString columnDescription(int column) const override {
        return model() ? model()->headerData(column, Qt::Horizontal).toString() : QString();
    }
    QString rowDescription(int) const override { return {}; }

    QList<int> selectedRows() const override {
        QList<int> rows;
        if (!view()->selectionModel())
            return rows;
        const SelectedRows selected(view()->selectionModel()->selection());
        rows.reserve(static_cast<qsizetype>(selected.size()));
        for (std::size_t i = 0; i < selected.size(); ++i)
            rows.push_back(selected.at(i));
        return rows;
    }
    int selectedRowCount() const override {
        if (!view()->selectionModel())
            return 0;
        // Takes the count from SelectedRows without building the list of row numbers.
        return static_cast<int>(SelectedRows(view()->selectionModel()->selection()).size());
    }
    int selectedCellCount() const override { return selectedRowCount() * columnCount(); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> cells;
        // Makes an interface for each column of each selected row, so the cost grows with the
        // selection.
        for (const int row : selectedRows())
            for (int c = 0; c < columnCount(); ++c)
                cells.push_back(cell(row, c));
        return cells;
    }
    int selectedColumnCount() const override { return 0; } // the table selects whole rows
    QList<int> selectedColumns() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        return view()->selectionModel() &&
               view()->selectionModel()->isRowSelected(row, QModelIndex());
    }
    bool selectRow(int row) override {
        if (!view()->selectionModel() || row < 0 || row >= rowCount())
            return false;
        // In single selection mode the new row replaces the old one; in other modes it is added to
        // those already selected.
        const QItemSelectionModel::SelectionFlags how =
            view()->selectionMode() == QAbstractItemView::SingleSelection
                ? QItemSelectionModel::ClearAndSelect
                : QItemSelectionModel::Select;
        view()->selectionModel()->select(model()->index(row, 0), how | QItemSelectionModel::Rows);
        return true;
    }
    bool unselectRow(int row) override {
        if (!view()->selectionModel() || row < 0 || row >= rowCount())
            return false;
        view()->selectionModel()->select(model()->index(row, 0),
                                         QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
        return true;
    }
    bool selectColumn(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // Whatever the change was, all cells go: they are positions, and a position may now hold
    // another item.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forget_cells(); }

private:
    // One interface per position asked for, kept by QAccessible's cache; dropped when the
    // rows change and when many have been asked for (a reader walking a long table).
    QAccessibleInterface* cell(int row, int column) const {
        // Each row has 4096 keys of its own, so keys stay distinct while columns number at most
        // 4096. Row 2, column 3 gives 3 * 4096 + 3 = 12291, and the headers take the keys from 0.
        const std::int64_t key = (std::int64_t{row} + 1) * 4096 + column;
        if (const auto found = cells_.find(key); found != cells_.end())
            return QAccessible::accessibleInterface(found->second);
        // Emptied before the new cell is made, so that the one about to be returned is not deleted
        // with the rest. The map thus never holds more than kMostCells entries.
        if (cells_.size() >= kMostCells)
            forget_cells();
        auto* made = new CellAccessible(view(), row, column);
        // Registering hands the object to QAccessible's cache, so it is released by id in
        // forget_cells and must not be deleted directly.
        cells_.emplace(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Const, with cells_ mutable, because the const lookups such as child and cellAt fill and
    // empty the cache.
    void forget_cells() const {
        for (const auto& [key, id] : cells_)
            QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    static constexpr std::size_t kMostCells = 20000;
    mutable std::unordered_map<std::int64_t, QAccessible::Id> cells_;
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    // A header has no header of its own, so the answer is empty for row -1.
    if (row_ < 0 || !isValid())
        return {};
    QAccessibleInterface* table = parent();
    if (!table || !table->tableInterface())
        return {};
    // The header row is the table's first row of children.
    return {table->child(column_)};
}

// Tests the object's type and ignores the class name passed in: ResultsTable declares no Q_OBJECT,
// so Qt would report the name of a base class. Null for other objects lets Qt go on to its other
// factories.
QAccessibleInterface* results_table_factory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<ResultsTable*>(object))
        return new TableAccessible(view);
    return nullptr;
}

} // namespace

void install_results_table_accessibility() {
    // The initialiser of a local static runs once per process, so each table's constructor can
    // call this function without installing the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&results_table_factory);
        return true;
    }();
    (void)installed;
}

} // namespace reelsift
