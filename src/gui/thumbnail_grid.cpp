/*
 * Lays out a model's rows as a scrolling grid by arithmetic alone. The viewport width gives the
 * column count, columns and font give the cell size, and these with the scroll bar's value place a
 * cell, so hit testing, selection, cursor moves and painting agree as long as they share the same
 * helpers. A change of rows or geometry goes through update_range, which fits the scroll bar to
 * the content. Painting just looks up images the loader already holds. Requests take a separate
 * path: a change starts the settle timer, its timeout hands the wanted rows to the loader, and the
 * loader's callback repaints the viewport.
 */
#include "thumbnail_grid.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "item_table_model.h"
#include "theme.h"
#include "widgets.h"

namespace reelsift {

namespace {

constexpr int kCellPadding = 8;
constexpr int kTextGap = 6;
// The wait restarts at each scheduling: scroll steps at 0, 40 and 80 ms lead to one request at
// about 140 ms.
constexpr int kSettleMs = 60;

// A quarter of the cores, held between 2 and 4: 4 cores give 2 workers, 12 give 3, 32 give 4.
// hardware_concurrency may report 0 when the count is unknown, which also ends up as 2.
int pool_size() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp(cores / 4, 2u, 4u));
}

} // namespace

ThumbnailGrid::ThumbnailGrid(std::function<std::optional<ThumbnailRequest>(int)> request_of,
                             QWidget* parent)
    : QAbstractItemView(parent), request_of_(std::move(request_of)),
      loader_(std::make_unique<ThumbnailLoader>(this, pool_size(),
                                                QSize(kPreviewWidth, kPreviewHeight),
                                                QSize(kThumbWidth, kThumbHeight), kCacheLimit)),
      settle_(new QTimer(this)) {
    // The geometry code reads the scroll bar's value as pixels, so per-item scrolling would put
    // the cells in the wrong places.
    setVerticalScrollMode(ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleMs);
    connect(settle_, &QTimer::timeout, this, [this] { request_thumbnails(); });
    // The callback does not say which thumbnails came, so the whole viewport is repainted and
    // paintEvent looks each one up again.
    loader_->set_on_ready([this] { viewport()->update(); });
}

// The loader is a member, so it goes before the QObject base deletes its children. It deletes its
// own timer, which is a child of this view, and that takes the timer off the child list before the
// base gets there.
ThumbnailGrid::~ThumbnailGrid() = default;

void ThumbnailGrid::setModel(QAbstractItemModel* model) {
    // The connections to the previous model are cut first, or its later changes would still move
    // this view's scroll range.
    for (const QMetaObject::Connection& c : model_connections_)
        disconnect(c);
    model_connections_.clear();
    // The base class installs a fresh selection model here, so a selection shared with another
    // view has to be set after this call.
    QAbstractItemView::setModel(model);
    if (model) {
        const auto rows_changed = [this] {
            update_range();
            viewport()->update();
            schedule_requests();
        };
        // Inserted rows are missing here because the base class already routes them to the
        // rowsInserted override. Connecting after the base call lets the view's own handlers run
        // before this one.
        model_connections_ = {
            connect(model, &QAbstractItemModel::rowsRemoved, this, rows_changed),
            connect(model, &QAbstractItemModel::modelReset, this, rows_changed),
            connect(model, &QAbstractItemModel::layoutChanged, this, rows_changed),
        };
    }
    update_range();
}

// The columns share the viewport's width, but a cell is never narrower than thumbnail plus
// padding, 176 pixels. A viewport of 1000 gives 5 columns of 200; one of 120 gives a single column
// of 176 that is cut off at the right. The height leaves room for the two text lines paintEvent
// draws, so both must change together: a 15-pixel font gives 156.
QSize ThumbnailGrid::cell_size() const {
    const int text = 2 * fontMetrics().height();
    const int width = std::max(kThumbWidth + 2 * kCellPadding, viewport()->width() / columns());
    return {width, kCellPadding + kThumbHeight + kTextGap + text + kCellPadding};
}

int ThumbnailGrid::columns() const {
    return std::max(1, viewport()->width() / (kThumbWidth + 2 * kCellPadding));
}

int ThumbnailGrid::item_count() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// With 5 columns of 200 by 156 and a scroll value of 300, item 12 is in row 2, column 2, at x 400
// and y 312 - 300 = 12. The product is taken in 64 bits because very long lists pass the range of
// int before the scroll value is subtracted.
QRect ThumbnailGrid::cell_rect(int item) const {
    const QSize cell = cell_size();
    const int cols = columns();
    const std::int64_t top =
        std::int64_t{item / cols} * cell.height() - verticalScrollBar()->value();
    return QRect((item % cols) * cell.width(), static_cast<int>(top), cell.width(), cell.height());
}

// Returns whole rows of cells, so the first item is a multiple of the column count, which
// setSelection relies on. With 5 columns, 156-pixel cells, scroll value 300 and the span 0 to 399,
// the rows are 300 / 156 = 1 to 699 / 156 = 4, hence items 5 to 24; with 12 items in the model the
// end is cut to 11.
std::pair<int, int> ThumbnailGrid::items_between(int top, int bottom) const {
    const int count = item_count();
    // The pair {1, 0} stands for nothing: its first exceeds its last, so callers test for that and
    // loops over it do not run.
    if (count == 0 || bottom < top)
        return {1, 0};
    const int height = cell_size().height();
    const std::int64_t base = verticalScrollBar()->value();
    const std::int64_t first_row = std::max<std::int64_t>(0, (base + top) / height);
    const std::int64_t last_row = std::max<std::int64_t>(0, (base + bottom) / height);
    const std::int64_t first = first_row * columns();
    const std::int64_t last = std::min<std::int64_t>(count - 1, (last_row + 1) * columns() - 1);
    if (first > last)
        return {1, 0};
    return {static_cast<int>(first), static_cast<int>(last)};
}

int ThumbnailGrid::first_visible_item() const {
    const auto [first, last] = items_between(0, viewport()->height() - 1);
    return first <= last ? first : -1;
}

int ThumbnailGrid::last_visible_item() const {
    const auto [first, last] = items_between(0, viewport()->height() - 1);
    return first <= last ? last : -1;
}

// The order matters, since the loader queues requests as they are listed. With items 10 to 24 in
// view and 5 columns it is 10 to 24, then 25 to 29, then 5 to 9, cut at either end of the list.
std::vector<int> ThumbnailGrid::wanted_items() const {
    std::vector<int> items;
    const int first = first_visible_item();
    if (first < 0)
        return items;
    const int last = last_visible_item();
    const int cols = columns();
    const int count = item_count();
    for (int i = first; i <= last; ++i)
        items.push_back(i);
    for (int i = last + 1; i < std::min(count, last + 1 + cols); ++i)
        items.push_back(i); // a row ahead, scrolling down
    for (int i = std::max(0, first - cols); i < first; ++i)
        items.push_back(i); // and one behind
    return items;
}

// The index's column plays no part: all columns of a model row map to the same cell.
QRect ThumbnailGrid::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return {};
    return cell_rect(index.row());
}

void ThumbnailGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model())
        return;
    const int height = cell_size().height();
    const std::int64_t top = std::int64_t{index.row() / columns()} * height;
    const int shown = verticalScrollBar()->value();
    const int page = viewport()->height();
    std::int64_t to = shown;
    switch (hint) {
    // Scrolls by the least that shows the whole cell. With 156-pixel cells and a 400-pixel page at
    // value 0, row 3 spans 468 to 624, so the value becomes 624 - 400 = 224.
    case EnsureVisible:
        if (top < shown)
            to = top;
        else if (top + height > shown + page)
            to = top + height - page;
        break;
    case PositionAtTop:
        to = top;
        break;
    case PositionAtBottom:
        to = top + height - page;
        break;
    case PositionAtCenter:
        to = top + height / 2 - page / 2;
        break;
    }
    // The target can be negative, as when an early row is asked for at the bottom, so it is
    // clamped before narrowing to int; the scroll bar then holds it to its own range.
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<std::int64_t>(to, 0, INT32_MAX)));
}

QModelIndex ThumbnailGrid::indexAt(const QPoint& point) const {
    if (!model() || point.x() < 0 || point.y() < 0)
        return {};
    const QSize cell = cell_size();
    const int column = point.x() / cell.width();
    // Dividing the width among the columns can leave a few pixels at the right. At 1003 pixels
    // there are 5 columns of 200, and x from 1000 to 1002 would give column 5, which would wrongly
    // hit the first item of the next row.
    if (column >= columns())
        return {};
    const std::int64_t row =
        (std::int64_t{verticalScrollBar()->value()} + point.y()) / cell.height();
    const std::int64_t item = row * columns() + column;
    // The last row may be partly filled, and there may be empty space below it.
    if (item >= item_count())
        return {};
    return model()->index(static_cast<int>(item), 0, rootIndex());
}

QModelIndex ThumbnailGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = item_count();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return model()->index(0, 0, rootIndex());
    const int cols = columns();
    const int page_rows = std::max(1, viewport()->height() / cell_size().height());
    std::int64_t item = current.row();
    switch (action) {
    case MoveLeft:
    case MovePrevious:
        --item;
        break;
    case MoveRight:
    case MoveNext:
        ++item;
        break;
    case MoveUp:
        item -= cols;
        break;
    case MoveDown:
        item += cols;
        break;
    case MovePageUp:
        item -= std::int64_t{cols} * page_rows;
        break;
    case MovePageDown:
        item += std::int64_t{cols} * page_rows;
        break;
    case MoveHome:
        item = 0;
        break;
    case MoveEnd:
        item = count - 1;
        break;
    }
    // Moves past either end stop at the first or last item instead of being refused: with 5
    // columns, Up from item 3 gives -2 and lands on item 0. The sum is kept in 64 bits so that a
    // large page step cannot overflow before the clamp.
    return model()->index(static_cast<int>(std::clamp<std::int64_t>(item, 0, count - 1)), 0,
                          rootIndex());
}

int ThumbnailGrid::verticalOffset() const {
    return verticalScrollBar()->value();
}

// Turns a rectangle in viewport coordinates into one range per row of cells, because a block of
// cells is not contiguous in the model. With 5 columns, a drag over columns 1 to 3 of the first
// two rows selects items 1 to 3 and 6 to 8.
void ThumbnailGrid::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel() || !model())
        return;
    const QRect r = rect.normalized();
    const QSize cell = cell_size();
    const int cols = columns();
    const int count = item_count();
    const int columns_in_model = model()->columnCount(rootIndex());
    const int first_col = std::clamp(r.left() / cell.width(), 0, cols - 1);
    const int last_col = std::clamp(r.right() / cell.width(), 0, cols - 1);
    const auto [first, last] = items_between(r.top(), r.bottom());
    QItemSelection selection;
    if (first <= last && columns_in_model > 0) {
        for (int row_start = first; row_start <= last; row_start += cols) {
            const int from = row_start + first_col;
            // In a partly filled last row the range ends at the last item, and is skipped when the
            // drag lies wholly to the right of it.
            const int to = std::min(count - 1, row_start + last_col);
            if (from <= to)
                selection.select(model()->index(from, 0, rootIndex()),
                                 model()->index(to, columns_in_model - 1, rootIndex()));
        }
    }
    // An empty selection is passed on too, so that a command that clears still clears when the
    // rectangle meets no item.
    selectionModel()->select(selection, command | QItemSelectionModel::Rows);
}

QRegion ThumbnailGrid::visualRegionForSelection(const QItemSelection& selection) const {
    // Only the cells near the viewport: a selection may span millions of items.
    const int first = first_visible_item();
    const int last = last_visible_item();
    QRegion region;
    if (first < 0)
        return region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex())
            continue;
        // Each range is cut to the visible items: a selection of rows 0 to 999999 with 10 to 24 in
        // view costs 15 steps.
        for (int item = std::max(range.top(), first); item <= std::min(range.bottom(), last);
             ++item)
            region += cell_rect(item);
    }
    return region;
}

void ThumbnailGrid::paintEvent(QPaintEvent* event) {
    if (!model())
        return;
    QPainter painter(viewport());
    const QRect area = event->rect();
    const auto [first, last] = items_between(area.top(), area.bottom());
    if (first > last)
        return;
    const QItemSelectionModel* selection = selectionModel();
    const QModelIndex current = currentIndex();
    const bool focus = hasFocus() || viewport()->hasFocus();
    const QFontMetrics metrics = fontMetrics();
    for (int item = first; item <= last; ++item) {
        const QRect cell = cell_rect(item);
        // items_between gives whole rows, so cells to the left or right of the damaged area are
        // still skipped here.
        if (!cell.intersects(area))
            continue;
        const QRect inner = cell.adjusted(2, 2, -2, -2);
        if (selection && selection->isRowSelected(item, rootIndex()))
            painter.fillRect(inner, QColor(HOVER_COLOR));
        if (focus && current.isValid() && current.row() == item) {
            painter.setPen(QColor(ACCENT_BLUE));
            // drawRect's outline reaches one pixel beyond the rectangle's width and height, hence
            // the smaller rectangle.
            painter.drawRect(inner.adjusted(0, 0, -1, -1));
        }
        const QRect thumb(cell.x() + (cell.width() - kThumbWidth) / 2, cell.y() + kCellPadding,
                          kThumbWidth, kThumbHeight);
        const std::optional<ThumbnailRequest> request =
            request_of_ ? request_of_(item) : std::nullopt;
        // The pointer leads into the loader's cache and is used at once. Entries are replaced or
        // evicted when finished thumbnails are collected, which the timer does on this same
        // thread, so not during this paint.
        const QImage* image = request ? loader_->find(request->key()) : nullptr;
        if (image) {
            // Scaling keeps the aspect ratio, so an image may be smaller than its frame and is
            // centred: one 60 pixels wide starts 50 pixels in.
            const QRect fitted(thumb.x() + (thumb.width() - image->width()) / 2,
                               thumb.y() + (thumb.height() - image->height()) / 2, image->width(),
                               image->height());
            painter.drawImage(fitted, *image);
        } else {
            // Until it is made: an empty frame.
            painter.fillRect(thumb, QColor(CARD_COLOR));
            painter.setPen(QColor(BORDER_COLOR));
            painter.drawRect(thumb.adjusted(0, 0, -1, -1));
            painter.setPen(QColor(SUBTLE_TEXT_COLOR));
            painter.drawText(thumb, Qt::AlignCenter, QStringLiteral("…"));
        }
        const auto text = [&](int column) {
            return model()->index(item, column, rootIndex()).data().toString();
        };
        // "#3 · .MP4" and "15.00 MB": the size's megabytes, without its byte count.
        QString size = text(ItemTableModel::SIZE);
        // A text without the bracket is kept whole.
        if (const qsizetype open = size.indexOf(QStringLiteral(" (")); open > 0)
            size.truncate(open);
        const QString lines[] = {
            QStringLiteral("#%1 · %2")
                .arg(text(ItemTableModel::ID), text(ItemTableModel::EXTENSION)),
            size};
        painter.setPen(palette().color(QPalette::Text));
        // QRect::bottom() is the last row of pixels inside, hence the 1. For a cell at y 0 the
        // thumbnail covers 8 to 111 and the text starts at 118, which matches the sum in
        // cell_size.
        int y = thumb.bottom() + 1 + kTextGap;
        for (const QString& line : lines) {
            const QRect box(cell.x() + kCellPadding, y, cell.width() - 2 * kCellPadding,
                            metrics.height());
            painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop,
                             metrics.elidedText(line, Qt::ElideRight, box.width()));
            y += metrics.height();
        }
    }
}

void ThumbnailGrid::update_range() {
    // Rounds up so that a partly filled row counts: 12 items in 5 columns make 16 / 5 = 3 rows. At
    // 156 pixels each and a 400-pixel page the range is 0 to 68. Content that fits gives 0 to 0,
    // and the bar hides.
    const int rows = (item_count() + columns() - 1) / columns();
    const std::int64_t content = std::int64_t{rows} * cell_size().height();
    const int page = viewport()->height();
    verticalScrollBar()->setSingleStep(std::max(1, cell_size().height() / 4));
    verticalScrollBar()->setPageStep(page);
    verticalScrollBar()->setRange(
        0, static_cast<int>(std::clamp<std::int64_t>(content - page, 0, INT32_MAX)));
}

void ThumbnailGrid::updateGeometries() {
    update_range();
    QAbstractItemView::updateGeometries();
    schedule_requests();
}

void ThumbnailGrid::scrollContentsBy(int dx, int dy) {
    // Shifts the pixels already drawn, so that just the uncovered strip needs painting.
    viewport()->scroll(dx, dy);
    // What has left the view is dropped at once; what came into it is asked for once the
    // scrolling settles.
    if (isVisible() && request_of_) {
        std::vector<ThumbnailRequest> requests;
        for (const int item : wanted_items())
            if (std::optional<ThumbnailRequest> request = request_of_(item))
                requests.push_back(std::move(*request));
        // Passing false queues nothing new: queued jobs still wanted keep their place, the others
        // are dropped, and running ones no longer wanted are told to stop.
        loader_->want(requests, false);
    }
    schedule_requests();
}

void ThumbnailGrid::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent != rootIndex())
        return;
    update_range();
    const int last = last_visible_item();
    // Rows added beyond the view and the row of cells ahead change the scroll range but need no
    // repaint or request. With 24 as the last visible item and 5 columns, an insertion at 29
    // counts and one at 30 does not.
    if (last < 0 || start <= last + columns()) {
        viewport()->update();
        schedule_requests();
    }
}

// While the view is hidden schedule_requests does nothing, so showing it has to start the requests
// for what is now in view.
void ThumbnailGrid::showEvent(QShowEvent* event) {
    QAbstractItemView::showEvent(event);
    schedule_requests();
}

void ThumbnailGrid::schedule_requests() {
    if (isVisible())
        settle_->start(); // restarted by every step of a scroll: asks once it stops
}

// Checks visibility again because the view may have been hidden while the timer ran. Unlike the
// call made during scrolling, this one lets the loader queue new work. Rows without a request are
// left out and keep their empty frame.
void ThumbnailGrid::request_thumbnails() {
    if (!isVisible() || !request_of_)
        return;
    std::vector<ThumbnailRequest> requests;
    for (const int item : wanted_items())
        if (std::optional<ThumbnailRequest> request = request_of_(item))
            requests.push_back(std::move(*request));
    loader_->want(requests);
}

} // namespace reelsift
