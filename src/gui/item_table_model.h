// The results table's model: one row per found item, six columns, rows appended in batches.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include <QAbstractTableModel>

#include "signatures.h"

namespace reelsift {

class ItemTableModel : public QAbstractTableModel {
public:
    enum Column { ID, EXTENSION, OFFSET_HEX, OFFSET_BYTES, SIZE, STATUS, COLUMN_COUNT };

    // Rows keep only their item id; the values shown come from `records` (the window's
    // carved_items_data), which must outlive the model.
    ItemTableModel(const std::map<std::int64_t, CarvedItemRecord>& records, QObject* parent);

    static const char* column_key(int column); // "ID", "Extensión", ...
    static const char* heading(int column);    // "ID", "Offset Sector (Hex)", ...
    static int column_width(int column);
    static Qt::Alignment alignment(int column);

    // Appends one row per id, in one insertion.
    void append_rows(const std::vector<std::int64_t>& ids);
    void clear();
    std::int64_t id_at(int row) const { return ids_.at(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const std::map<std::int64_t, CarvedItemRecord>& records_;
    std::vector<std::int64_t> ids_;
};

// The text a row shows in `column` for `record`.
QString cell_text(const CarvedItemRecord& record, int column);

} // namespace reelsift
