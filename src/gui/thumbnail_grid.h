// The grid of results: the same rows as the results table, one cell per item with its
// thumbnail and, under it, its id, format and size. It shares the table's model and selection
// (selecting in one selects in the other). Cells are placed by their row number, so the grid
// keeps nothing per item and takes a million as readily as a hundred; thumbnails are made only
// for the cells in view and a row of cells ahead, and a placeholder stands until each is ready.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QAbstractItemView>

#include "thumbnail_loader.h"

class QTimer;

namespace reelsift {

class ThumbnailGrid : public QAbstractItemView {
public:
    static constexpr int kThumbWidth = 160;
    static constexpr int kThumbHeight = 104; // the preview's 340 x 220, at the grid's size
    static constexpr int kCacheLimit = 400;  // a few screens of a large window

    // `request_of(row)` says what the thumbnail of a row is made of (nothing: no thumbnail).
    explicit ThumbnailGrid(std::function<std::optional<ThumbnailRequest>(int)> request_of,
                           QWidget* parent = nullptr);
    ~ThumbnailGrid() override;

    void setModel(QAbstractItemModel* model) override;
    QSize cell_size() const;
    int columns() const;
    // The first and the last item shown (in part or whole); -1 when none.
    int first_visible_item() const;
    int last_visible_item() const;
    ThumbnailLoader& loader() { return *loader_; }
    // The thumbnails wanted now: the items in view, then one row of cells below and one above.
    std::vector<int> wanted_items() const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void showEvent(QShowEvent* event) override;

private:
    int item_count() const;
    QRect cell_rect(int item) const; // in viewport coordinates
    // The items whose cells meet the viewport's span of y coordinates [top, bottom].
    std::pair<int, int> items_between(int top, int bottom) const;
    void update_range();
    // Asks for the thumbnails of the cells in view once scrolling has settled for a moment,
    // so that cells that only fly past cost nothing.
    void schedule_requests();
    void request_thumbnails();

    std::function<std::optional<ThumbnailRequest>(int)> request_of_;
    std::unique_ptr<ThumbnailLoader> loader_;
    QTimer* settle_ = nullptr;
    std::vector<QMetaObject::Connection> model_connections_;
};

} // namespace reelsift
