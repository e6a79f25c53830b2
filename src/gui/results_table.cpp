/*
 * Draws and navigates a flat table by arithmetic on two scroll bars: the vertical bar's value is
 * the number of the first row shown, the horizontal bar's value is a pixel offset copied into the
 * header. rows_between turns y coordinates into rows and rows_rect turns rows into rectangles;
 * painting, hit testing and selection go through them. Column places come from the header, which
 * shares the viewport's left edge. A change of columns, row height or viewport must be followed by
 * updateGeometries, and a change in the number of rows by update_row_range, or the scroll ranges
 * go stale.
 */
#include "results_table.h"

#include "results_table_accessible.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <QAccessible>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace reelsift {

namespace {

// Coordinates far outside the viewport are clamped to this, inside int's range with room for
// a row's height, so a row millions of rows away still has a rectangle (off the viewport, on
// its side). Up to about 80 million rows of 26 pixels apart, positions are exact.
constexpr std::int64_t kFarAway = std::numeric_limits<int>::max() - (std::int64_t{1} << 24);

// Clamps in 64 bits before narrowing, so the cast to int cannot lose bits.
int clamp_far(std::int64_t y) {
    return static_cast<int>(std::clamp(y, -kFarAway, kFarAway));
}

// Rounds towards minus infinity (a point above the viewport is in a row before the first).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates towards zero, so -1 / 26 gives 0 with remainder -1; the signs differ,
    // and the result becomes -1, the row just above. An exact -26 / 26 has no remainder and stays
    // -1.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

ResultsTable::ResultsTable(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
    // Installed before the table can be asked for its accessible interface, so that the query
    // finds the factory.
    install_results_table_accessibility();
    header_->setObjectName(QStringLiteral("tree_header"));
    header_->setSectionsClickable(false);
    setHorizontalScrollMode(ScrollPerPixel);
    setVerticalScrollMode(ScrollPerItem);
    // One resized or moved column shifts those after it and may change the total width, so both
    // the scroll range and the whole viewport are renewed. updateGeometries also sets the header's
    // geometry; laying_out_ stops a header signal from starting it again while it runs.
    const auto relayout = [this] {
        updateGeometries();
        viewport()->update();
    };
    connect(header_, &QHeaderView::sectionResized, this, relayout);
    connect(header_, &QHeaderView::sectionMoved, this, relayout);
    connect(header_, &QHeaderView::geometriesChanged, this, relayout);
}

ResultsTable::~ResultsTable() {
    // The header outlives this part of the table (it is a child): what it signals while being
    // hidden and destroyed must not reach the table's own slots.
    header_->disconnect(this);
}

void ResultsTable::setModel(QAbstractItemModel* model) {
    // The lambdas below are connected to the model itself, so the former model's connections must
    // go first, or its changes would still drive this table.
    for (const QMetaObject::Connection& c : model_connections_)
        disconnect(c);
    model_connections_.clear();
    // The base class comes first: it makes its own connections to the model, and Qt calls slots in
    // the order they were connected, so rows_changed runs after the base has dealt with the same
    // signal. Insertions need no connection here because the base calls the virtual rowsInserted.
    QAbstractItemView::setModel(model);
    header_->setModel(model);
    if (model) {
        // Rows going or moving change the scroll range as rows coming do (rowsInserted).
        const auto rows_changed = [this] {
            update_row_range();
            viewport()->update();
            tell_rows_changed();
        };
        model_connections_ = {
            connect(model, &QAbstractItemModel::rowsRemoved, this, rows_changed),
            connect(model, &QAbstractItemModel::rowsMoved, this, rows_changed),
            connect(model, &QAbstractItemModel::layoutChanged, this, rows_changed),
            connect(model, &QAbstractItemModel::modelReset, this, rows_changed),
        };
    }
    updateGeometries();
}

int ResultsTable::columnWidth(int column) const {
    return header_->sectionSize(column);
}

void ResultsTable::setColumnWidth(int column, int width) {
    header_->resizeSection(column, width);
}

void ResultsTable::setRowHeight(int height) {
    // At least one pixel, because rows_per_page and rows_between divide by the height.
    row_height_ = std::max(1, height);
    updateGeometries();
    viewport()->update();
}

void ResultsTable::selectRow(int row) {
    if (!model() || !selectionModel() || row < 0 || row >= row_count())
        return;
    // Through the view, so that a Shift click afterwards extends from this row.
    const QModelIndex index = model()->index(row, 0, rootIndex());
    setCurrentIndex(index);
    // What setCurrentIndex selects depends on the view's selection mode and behaviour; this second
    // step leaves exactly the one whole row selected.
    selectionModel()->select(index,
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int ResultsTable::row_count() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int ResultsTable::column_count() const {
    return model() ? model()->columnCount(rootIndex()) : 0;
}

// Counts whole rows only: a viewport 270 pixels high with rows of 26 gives 10, though 10 pixels of
// an eleventh row also show. The minimum of one keeps the page keys moving in a very low window.
int ResultsTable::rows_per_page() const {
    return std::max(1, viewport()->height() / row_height_);
}

int ResultsTable::firstVisibleRow() const {
    // A viewport of no height asks for the span 0 to -1, which gives a last row before the first
    // and so ends as -1.
    const auto [first, last] = rows_between(0, viewport()->height() - 1);
    return first <= last ? first : -1;
}

int ResultsTable::lastVisibleRow() const {
    const auto [first, last] = rows_between(0, viewport()->height() - 1);
    return first <= last ? last : -1;
}

std::pair<int, int> ResultsTable::rows_between(int top, int bottom) const {
    const std::int64_t base = verticalScrollBar()->value();
    // With 100 as the first row shown and rows of 26 pixels, the span 30 to 60 gives rows 101 to
    // 102. The sums are in 64 bits because a span may reach far outside the viewport.
    const std::int64_t first = std::max<std::int64_t>(0, base + floor_div(top, row_height_));
    const std::int64_t last =
        std::min<std::int64_t>(row_count() - 1, base + floor_div(bottom, row_height_));
    // Past this test both numbers lie between 0 and row_count() - 1, so the casts are exact. An
    // empty table always ends here, its last row being at most -1.
    if (first > last)
        return {1, 0};
    return {static_cast<int>(first), static_cast<int>(last)};
}

QRect ResultsTable::rows_rect(int first, int last) const {
    const std::int64_t base = verticalScrollBar()->value();
    // The top of row `first`, and below it the top of the row after `last`, so the height is their
    // difference. With 100 as the first row shown and rows of 26, row 102 runs from 52 up to but
    // not including 78.
    const int top = clamp_far((first - base) * row_height_);
    const int bottom = clamp_far((last + 1 - base) * row_height_);
    return QRect(0, top, viewport()->width(), bottom - top);
}

QRect ResultsTable::visualRect(const QModelIndex& index) const {
    // Validity is tested first because isIndexHidden looks only at the column. A row scrolled out
    // of sight still gets a rectangle, outside the viewport; an empty one means the index has no
    // place in this table.
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        isIndexHidden(index))
        return {};
    const QRect row = rows_rect(index.row(), index.row());
    return QRect(header_->sectionViewportPosition(index.column()), row.top(),
                 header_->sectionSize(index.column()), row.height());
}

// Moves each bar as its own unit demands. The targets may fall outside the range, such as a
// negative row from PositionAtCenter near the top, since QScrollBar::setValue bounds them.
void ResultsTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model())
        return;
    // Rows: the scroll bar counts rows, its value is the first row shown.
    const int row = index.row();
    const int page = rows_per_page();
    const int first = verticalScrollBar()->value();
    int to = first;
    switch (hint) {
    case EnsureVisible:
        // With rows 100 to 109 fully shown, row 115 moves the first row to 106, which makes it the
        // last whole row; row 105 moves nothing.
        if (row < first)
            to = row;
        else if (row >= first + page)
            to = row - page + 1;
        break;
    case PositionAtTop:
        to = row;
        break;
    case PositionAtBottom:
        to = row - page + 1;
        break;
    case PositionAtCenter:
        to = row - page / 2;
        break;
    }
    verticalScrollBar()->setValue(to);
    // Columns: the scroll bar counts pixels.
    if (isIndexHidden(index))
        return;
    // sectionPosition counts from the start of the first column, not from the viewport, so it can
    // be compared directly with the scroll bar's value.
    const int left = header_->sectionPosition(index.column());
    const int right = left + header_->sectionSize(index.column());
    const int shown = horizontalScrollBar()->value();
    const int width = viewport()->width();
    // A column wider than the viewport cannot fit, so its left edge, where reading starts, is
    // brought into view.
    if (left < shown || right - left > width)
        horizontalScrollBar()->setValue(left);
    else if (right > shown + width)
        horizontalScrollBar()->setValue(right - width);
}

QModelIndex ResultsTable::indexAt(const QPoint& point) const {
    if (!model())
        return {};
    // A span of one pixel covers at most one row, so `first` is the row hit. Points below the last
    // row or beyond the last column give an invalid index.
    const auto [first, last] = rows_between(point.y(), point.y());
    const int column = header_->logicalIndexAt(point.x());
    if (first > last || column < 0)
        return {};
    return model()->index(first, column, rootIndex());
}

// Works on visual column positions, because the header may show columns in another order than the
// model's, and turns the result into a logical column at the end. It only computes the target; the
// base class makes it current and adjusts the selection.
QModelIndex ResultsTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = row_count();
    const int columns = column_count();
    if (rows == 0 || columns == 0)
        return {};
    // The nearest shown column at or after (or else before) a visual position.
    const auto shown_column = [&](int visual, int step) {
        // Looks in the direction of `step` first, then back the other way. With columns 0 to 3 and
        // 3 hidden, a start at 3 with step 1 finds nothing ahead and comes back to 2. The result
        // is -1 when all columns are hidden.
        for (int v = visual; v >= 0 && v < columns; v += step)
            if (!header_->isSectionHidden(header_->logicalIndex(v)))
                return v;
        for (int v = visual - step; v >= 0 && v < columns; v -= step)
            if (!header_->isSectionHidden(header_->logicalIndex(v)))
                return v;
        return -1;
    };
    const QModelIndex current = currentIndex();
    // With no current cell, whatever the key, the cursor starts in the first shown column of row
    // 0.
    if (!current.isValid()) {
        const int first = shown_column(0, 1);
        return first < 0 ? QModelIndex()
                         : model()->index(0, header_->logicalIndex(first), rootIndex());
    }
    int row = current.row();
    int visual = header_->visualIndex(current.column());
    switch (action) {
    case MoveUp:
        --row;
        break;
    case MoveDown:
        ++row;
        break;
    case MovePageUp:
        row -= rows_per_page();
        break;
    case MovePageDown:
        row += rows_per_page();
        break;
    case MoveLeft:
        --visual;
        break;
    case MoveRight:
        ++visual;
        break;
    case MoveHome:
        visual = 0;
        if (modifiers & Qt::ControlModifier)
            row = 0;
        break;
    case MoveEnd:
        visual = columns - 1;
        if (modifiers & Qt::ControlModifier)
            row = rows - 1;
        break;
    case MoveNext:
        // Next and previous follow reading order: past the last column the cursor goes on in the
        // first column of the row below, and the other way round for previous.
        if (++visual == columns) {
            visual = 0;
            ++row;
        }
        break;
    case MovePrevious:
        if (--visual < 0) {
            visual = columns - 1;
            --row;
        }
        break;
    }
    // Page steps may overshoot either end; clamping puts them on the first or last row.
    row = std::clamp(row, 0, rows - 1);
    // The search past hidden columns must go on the way the cursor moves. Going left from column 2
    // onto a hidden column 1 must reach 0; a search to the right would return to 2. MoveEnd
    // searches left because it starts at the right edge.
    const bool backwards = action == MoveLeft || action == MovePrevious || action == MoveEnd;
    visual = shown_column(std::clamp(visual, 0, columns - 1), backwards ? -1 : 1);
    if (visual < 0)
        return {};
    return model()->index(row, header_->logicalIndex(visual), rootIndex());
}

int ResultsTable::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

int ResultsTable::verticalOffset() const {
    // The base class expects pixels while the bar counts rows: a value of 100 with rows of 26
    // gives 2600. The product is made in 64 bits and then clamped.
    return clamp_far(std::int64_t{verticalScrollBar()->value()} * row_height_);
}

bool ResultsTable::isIndexHidden(const QModelIndex& index) const {
    // Rows cannot be hidden in this table, so only the column matters.
    return header_->isSectionHidden(index.column());
}

void ResultsTable::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel())
        return;
    // The rectangle may be upside down, with its bottom above its top, so the edges are put in
    // order first. It may also begin far outside the viewport.
    const auto [first, last] =
        rows_between(std::min(rect.top(), rect.bottom()), std::max(rect.top(), rect.bottom()));
    if (first > last || column_count() == 0) {
        // The empty selection still carries the command, so a click below the last row with
        // ClearAndSelect clears what was selected.
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    // Whole rows: this table selects nothing narrower.
    const QItemSelection rows(model()->index(first, 0, rootIndex()),
                              model()->index(last, column_count() - 1, rootIndex()));
    selectionModel()->select(rows, command | QItemSelectionModel::Rows);
}

QRegion ResultsTable::visualRegionForSelection(const QItemSelection& selection) const {
    // Only the part of each range near the viewport: a range may span millions of rows.
    const int first_shown = verticalScrollBar()->value() - 1;
    // rows_per_page leaves out a row cut off at the bottom edge, so the margin makes sure that it
    // is repainted too.
    const int last_shown = verticalScrollBar()->value() + rows_per_page() + 1;
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        // A range wholly above or below the window ends with top > bottom and adds nothing.
        const int top = std::max(range.top(), first_shown);
        const int bottom = std::min(range.bottom(), last_shown);
        if (top <= bottom)
            region += rows_rect(top, bottom);
    }
    return region;
}

void ResultsTable::paintEvent(QPaintEvent* event) {
    if (!model())
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const auto [first, last] = rows_between(area.top(), area.bottom());
    if (first > last)
        return;
    // Filled in once and copied for each cell, so that the state and palette set for one cell do
    // not carry over to the next.
    QStyleOptionViewItem base;
    initViewItemOption(&base);
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel* selection = selectionModel();
    const int columns = column_count();
    for (int row = first; row <= last; ++row) {
        const QRect row_rect = rows_rect(row, row);
        const bool row_selected = selection && selection->isRowSelected(row, rootIndex());
        for (int visual = 0; visual < columns; ++visual) {
            const int column = header_->logicalIndex(visual);
            if (header_->isSectionHidden(column))
                continue;
            const int x = header_->sectionViewportPosition(column);
            const int width = header_->sectionSize(column);
            // x + width is the first pixel after the column, while QRect::right() is the last
            // pixel inside, hence <= on one side and > on the other.
            if (x + width <= area.left() || x > area.right())
                continue;
            const QModelIndex index = model()->index(row, column, rootIndex());
            QStyleOptionViewItem option = base;
            option.rect = QRect(x, row_rect.top(), width, row_rect.height());
            if (row_selected || (selection && selection->isSelected(index)))
                option.state |= QStyle::State_Selected;
            // Disabled cells take the disabled colours; the others are drawn in the normal group,
            // so the selection keeps its colour when the window is inactive.
            if (option.state & QStyle::State_Enabled) {
                if (!(model()->flags(index) & Qt::ItemIsEnabled)) {
                    option.state &= ~QStyle::State_Enabled;
                    option.palette.setCurrentColorGroup(QPalette::Disabled);
                } else {
                    option.palette.setCurrentColorGroup(QPalette::Normal);
                }
            }
            if (focus && index == current)
                option.state |= QStyle::State_HasFocus;
            // The row's background goes first, since the delegate draws the cell's contents over
            // it.
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            itemDelegateForIndex(index)->paint(&painter, option, index);
        }
    }
}

void ResultsTable::update_row_range() {
    const int page = rows_per_page();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(page);
    // The highest value leaves a full last page: 1000 rows with 10 to a page give 0 to 990, and
    // 990 shows rows 990 to 999. If everything fits, the range is 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, row_count() - page));
}

void ResultsTable::updateGeometries() {
    // Setting the margins resizes the viewport, which can call this method again before the outer
    // call is done.
    if (laying_out_)
        return;
    laying_out_ = true;
    const int height = header_->isHidden()
                           ? 0
                           : std::clamp(header_->sizeHint().height(), header_->minimumHeight(),
                                        header_->maximumHeight());
    // The margins come first: they make room for the header and fix the viewport's size, from
    // which the header's place, the page and both ranges below are worked out.
    setViewportMargins(0, height, 0, 0);
    const QRect shown = viewport()->geometry();
    header_->setGeometry(shown.left(), shown.top() - height, shown.width(), height);
    update_row_range();
    const int width = viewport()->width();
    horizontalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setPageStep(width);
    horizontalScrollBar()->setRange(0, std::max(0, header_->length() - width));
    // A narrower range may have lowered the bar's value, so the header takes it over again to stay
    // in line with the cells.
    header_->setOffset(horizontalScrollBar()->value());
    laying_out_ = false;
    // Last, because the base class places open editors by visualRect, which needs the positions
    // settled above.
    QAbstractItemView::updateGeometries();
}

void ResultsTable::scrollContentsBy(int dx, int dy) {
    if (dx != 0)
        header_->setOffset(horizontalScrollBar()->value());
    // The vertical bar counts rows.
    const std::int64_t pixels = std::int64_t{dy} * row_height_;
    // A move shorter than the viewport leaves pixels worth shifting, and only the exposed strip is
    // repainted. Going from row 100 to 103 gives dy = -3, so the contents move up 78 pixels. A
    // longer jump keeps nothing on screen and may not fit an int, so all is repainted.
    if (pixels > -viewport()->height() && pixels < viewport()->height())
        viewport()->scroll(dx, static_cast<int>(pixels));
    else
        viewport()->update();
}

// Repaints only if the new rows can show: with first row 100 and 10 to a page, row 110 may be
// partly in view, so an insertion at 110 repaints and one at 111 changes just the scroll bar.
void ResultsTable::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    tell_rows_changed();
    update_row_range();
    // Rows added below the viewport show nowhere but in the scroll bar.
    if (start <= verticalScrollBar()->value() + rows_per_page())
        viewport()->update();
}

void ResultsTable::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    // A screen reader follows the current cell: the headers are the first row of children.
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        // Must match the numbering that TableAccessible::child undoes: with 5 columns, row 2 and
        // column 3 give (2 + 1) * 5 + 3 = 18.
        event.setChild((current.row() + 1) * column_count() + current.column());
        QAccessible::updateAccessibility(&event);
    }
}

void ResultsTable::tell_rows_changed() {
    if (!QAccessible::isActive())
        return;
    // Sent as a reset for insertions too; it reaches TableAccessible::modelChange, which drops the
    // cells handed out by position.
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

} // namespace reelsift
