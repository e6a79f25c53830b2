#include "item_table_model.h"

namespace reelsift {

namespace {

struct ColumnSpec {
    const char* key;
    const char* heading;
    int width;
    Qt::Alignment alignment;
};

const ColumnSpec kColumns[ItemTableModel::COLUMN_COUNT] = {
    {"ID", "ID", 50, Qt::AlignCenter},
    {"Extensión", "Extensión", 90, Qt::AlignCenter},
    {"Offset Hex", "Offset Sector (Hex)", 160, Qt::AlignCenter},
    {"Offset Bytes", "Offset (Bytes)", 150, Qt::AlignRight | Qt::AlignVCenter},
    {"Tamaño Estimado", "Tamaño Estimado", 150, Qt::AlignRight | Qt::AlignVCenter},
    {"Estado", "Estado", 120, Qt::AlignCenter},
};

} // namespace

QString cell_text(const CarvedItemRecord& record, int column) {
    switch (column) {
    case ItemTableModel::ID:
        return QString::number(record.id);
    case ItemTableModel::EXTENSION:
        return QString::fromStdString(record.ext).toUpper();
    case ItemTableModel::OFFSET_HEX:
        return QString::fromStdString(record.offset_hex);
    case ItemTableModel::OFFSET_BYTES:
        return QString::fromStdString(format_thousands(record.offset_dec));
    case ItemTableModel::SIZE:
        return QString::fromStdString(record.size_str);
    case ItemTableModel::STATUS:
        return QString::fromStdString(record.status);
    default:
        return {};
    }
}

ItemTableModel::ItemTableModel(const std::map<std::int64_t, CarvedItemRecord>& records,
                               QObject* parent)
    : QAbstractTableModel(parent), records_(records) {}

const char* ItemTableModel::column_key(int column) {
    return kColumns[column].key;
}
const char* ItemTableModel::heading(int column) {
    return kColumns[column].heading;
}
int ItemTableModel::column_width(int column) {
    return kColumns[column].width;
}
Qt::Alignment ItemTableModel::alignment(int column) {
    return kColumns[column].alignment;
}

void ItemTableModel::append_rows(const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        return;
    const int first = static_cast<int>(ids_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(ids.size()) - 1);
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    endInsertRows();
}

void ItemTableModel::clear() {
    beginResetModel();
    ids_.clear();
    ids_.shrink_to_fit();
    endResetModel();
}

int ItemTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int ItemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ItemTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMN_COUNT)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumns[index.column()].alignment);
    if (role != Qt::DisplayRole)
        return {};
    const std::int64_t id = ids_[static_cast<std::size_t>(index.row())];
    if (index.column() == ID)
        return QString::number(id);
    const auto found = records_.find(id);
    if (found == records_.end())
        return {};
    return cell_text(found->second, index.column());
}

QVariant ItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kColumns[section].heading);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

} // namespace reelsift
