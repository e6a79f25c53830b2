// The results table: a flat table of rows of one height under a row of column headings.
//
// A scan can find millions of items, and the table must take them as fast as they come. A
// view whose rows are of one height needs nothing per row to place them: a row's place is its
// number times the height. So this view keeps no per-row state at all (a table view with a
// row header keeps a record for every row and updates it on every insertion), and adding rows
// costs the same whether the table holds ten or ten million. Columns are a QHeaderView like
// any table's, which the user can resize. Selection, the current row, the keyboard and the
// mouse behave as in a table view that selects whole rows, and assistive technology reads it as
// a table (results_table_accessible.h).
#pragma once

#include <utility>
#include <vector>

#include <QAbstractItemView>

class QHeaderView;

namespace reelsift {

class ResultsTable : public QAbstractItemView {
public:
    explicit ResultsTable(QWidget* parent = nullptr);
    ~ResultsTable() override;

    void setModel(QAbstractItemModel* model) override;

    QHeaderView* horizontalHeader() const { return header_; }
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    int rowHeight() const { return row_height_; }
    void setRowHeight(int height);
    // Makes `row` the current row and the only one selected.
    void selectRow(int row);
    // The first and the last row the viewport shows (in part or whole); -1 when none.
    int firstVisibleRow() const;
    int lastVisibleRow() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    int row_count() const;
    int column_count() const;
    // Full rows the viewport has room for (at least one).
    int rows_per_page() const;
    // Tells assistive technology that the rows have changed (when one is listening).
    void tell_rows_changed();
    // The vertical scroll bar's range and page for the rows there are now.
    void update_row_range();
    // The rows covered by the viewport's span of y coordinates [top, bottom], clamped to the
    // model's rows; empty (first > last) when the span misses them.
    std::pair<int, int> rows_between(int top, int bottom) const;
    // The rectangle of rows first..last across the whole width, in viewport coordinates,
    // clipped to a little beyond the viewport so that no coordinate overflows.
    QRect rows_rect(int first, int last) const;

    QHeaderView* header_;
    int row_height_ = 26;
    bool laying_out_ = false; // inside updateGeometries (which moves the viewport)
    std::vector<QMetaObject::Connection> model_connections_;
};

} // namespace reelsift
