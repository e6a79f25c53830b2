/*
 * Stores a scan's items compactly and serves them to a Qt table. An inserted item becomes a
 * fixed-size Item in a slot; slot_for picks the slot, put writes it and appends a row, and
 * set_place then adds what a file system told of it. Readers go from row to slot and have the
 * texts made from the numbers, or taken from odd_texts_ where a flag says so. The model counts
 * just the rows announced through show_new_rows, so the store can grow ahead of the view.
 * SelectedRows turns a selection into merged runs, so a selected row is found without listing them
 * all.
 */
#include "item_table_model.h"

#include <algorithm>
#include <stdexcept>

#include "carver/platform/memory.h"

namespace reelsift {

namespace {

struct ColumnSpec {
    const char* key;
    const char* heading;
    int width;
    Qt::Alignment alignment;
};

// Indexed by ItemTableModel::Column, so the entries must stay in the order of that enum. The texts
// are UTF-8 and need QString::fromUtf8 when shown.
const ColumnSpec kColumns[ItemTableModel::COLUMN_COUNT] = {
    {"ID", "ID", 50, Qt::AlignCenter},
    {"Extensión", "Extensión", 90, Qt::AlignCenter},
    {"Offset Hex", "Offset Sector (Hex)", 160, Qt::AlignCenter},
    {"Offset Bytes", "Offset (Bytes)", 150, Qt::AlignRight | Qt::AlignVCenter},
    {"Tamaño Estimado", "Tamaño Estimado", 150, Qt::AlignRight | Qt::AlignVCenter},
    {"Estado", "Estado", 120, Qt::AlignCenter},
};

// The limits follow the index widths in Item: a text index must fit 8 bits and a source index 16.
// The highest index handed out is one less than each limit.
constexpr std::size_t kMaxTexts = 255;
constexpr std::size_t kMaxSources = 65535;

QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Whether `text` is "0x" and at least ten upper-case hexadecimal digits of `offset`, as
// format_offset_hex writes it; checked without making the text.
bool is_offset_hex_of(const std::string& text, std::uint64_t offset) {
    // Twelve characters are the "0x" and the ten digits that are the least accepted.
    if (text.size() < 12 || text[0] != '0' || text[1] != 'x')
        return false;
    // Counts the digits the offset needs, one for zero: 0x1F leaves rest = 1 after the first shift
    // and so gives 2.
    std::size_t digits = 1;
    for (std::uint64_t rest = offset >> 4; rest != 0; rest >>= 4)
        ++digits;
    // The length must match exactly, so extra leading zeros are refused as well as missing digits.
    // It also bounds the loop below to 16 digits, so the shifts into `value` lose nothing.
    if (text.size() != 2 + std::max<std::size_t>(10, digits))
        return false;
    std::uint64_t value = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value == offset;
}

} // namespace

// --- CarvedItemStore ---

std::optional<std::uint32_t> CarvedItemStore::slot_of(std::int64_t id) const {
    if (!ascending_) {
        const auto found = index_.find(id);
        if (found == index_.end())
            return std::nullopt;
        return found->second;
    }
    // Finds the first slot whose id is not below `id`. With ids 3, 5, 9, a search for 6 ends at
    // slot 2, whose id 9 differs, so the id is absent; a search for 10 ends at 3, past the last
    // slot.
    std::size_t low = 0, high = items_.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (items_[mid].id < id)
            low = mid + 1;
        else
            high = mid;
    }
    if (low < items_.size() && items_[low].id == id)
        return static_cast<std::uint32_t>(low);
    return std::nullopt;
}

CarvedItemRecord CarvedItemStore::at(std::int64_t id) const {
    const std::optional<std::uint32_t> slot = slot_of(id);
    if (!slot)
        throw std::out_of_range("no item with id " + std::to_string(id));
    return record_of(*slot);
}

std::optional<CarvedItemRecord> CarvedItemStore::find(std::int64_t id) const {
    const std::optional<std::uint32_t> slot = slot_of(id);
    if (!slot)
        return std::nullopt;
    return record_of(*slot);
}

bool CarvedItemStore::is_size_str_of(const CarvedItemRecord& record) {
    // Many items of a scan share their size (a format's default estimate), so the text made
    // for the last size checked is kept.
    if (!last_size_str_ || last_size_ != record.size_bytes) {
        // The size and its text are replaced together. The optional tells "nothing kept yet" from
        // a kept size of 0, which is also the starting value of last_size_.
        last_size_ = record.size_bytes;
        last_size_str_ = format_size_str(record.size_bytes);
    }
    return record.size_str == *last_size_str_;
}

// Extensions and statuses share one list, so a text used as both has one index. The search is
// linear, which the cap keeps short. Gives -1 when the list is full and the text is not in it;
// callers must then store the item another way.
int CarvedItemStore::text_index(const std::string& text) {
    for (std::size_t i = 0; i < texts_.size(); ++i)
        if (texts_[i] == text)
            return static_cast<int>(i);
    if (texts_.size() >= kMaxTexts)
        return -1;
    texts_.push_back(text);
    return static_cast<int>(texts_.size() - 1);
}

void CarvedItemStore::note_roles(int ext, int status) {
    // text_index may have added texts since the last call, so the roles are first brought to the
    // same length. Roles are added with OR, since one text can serve in both columns.
    text_roles_.resize(texts_.size(), 0);
    if (ext >= 0)
        text_roles_[static_cast<std::size_t>(ext)] |= kExtText;
    if (status >= 0)
        text_roles_[static_cast<std::size_t>(status)] |= kStatusText;
}

std::vector<std::string> CarvedItemStore::texts_in(std::uint8_t role) const {
    std::vector<std::string> texts;
    // Runs over the roles, not the texts: texts_ may be longer, as a text is added before its role
    // is noted. A role stays until clear(), even when the item that brought it has been replaced.
    for (std::size_t i = 0; i < text_roles_.size(); ++i)
        if (text_roles_[i] & role)
            texts.push_back(texts_[i]);
    return texts;
}

int CarvedItemStore::source_index(const std::string& source) {
    // The size test matters when no source is stored yet, as last_source_ is then 0 with nothing
    // behind it.
    if (last_source_ < sources_.size() && sources_[last_source_] == source)
        return static_cast<int>(last_source_);
    for (std::size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i] == source)
            return static_cast<int>(last_source_ = i);
    if (sources_.size() >= kMaxSources)
        return -1;
    sources_.push_back(source);
    return static_cast<int>(last_source_ = sources_.size() - 1);
}

// Compares addresses, not characters, so the text behind a pointer must stay the same until
// clear(). Two addresses with equal texts still get the same index, through the lookup by text
// below.
int CarvedItemStore::text_index(const std::string* text) {
    for (const auto& [known, index] : interned_texts_)
        if (known == text)
            return index;
    static const std::string none;
    const int index = text_index(text ? *text : none);
    // A failed lookup is not remembered; the address is looked up by text again next time.
    if (index >= 0)
        interned_texts_.emplace_back(text, static_cast<std::uint8_t>(index));
    return index;
}

int CarvedItemStore::source_index(const std::string* source) {
    // Tries the pointer of the item before first, as neighbouring items tend to share their
    // source; the size test covers the empty list.
    if (last_interned_source_ < interned_sources_.size() &&
        interned_sources_[last_interned_source_].first == source)
        return interned_sources_[last_interned_source_].second;
    for (std::size_t i = 0; i < interned_sources_.size(); ++i)
        if (interned_sources_[i].first == source) {
            last_interned_source_ = i;
            return interned_sources_[i].second;
        }
    static const std::string none;
    const int index = source_index(source ? *source : none);
    if (index >= 0) {
        last_interned_source_ = interned_sources_.size();
        interned_sources_.emplace_back(source, static_cast<std::uint16_t>(index));
    }
    return index;
}

// The extremes grow until clear(): replacing the item with the largest offset by a smaller one
// leaves the old maximum, so they are upper bounds after a replacement.
void CarvedItemStore::widen_extremes(std::int64_t id, std::uint64_t offset, std::uint64_t size) {
    extremes_.id = std::max(extremes_.id, id);
    extremes_.offset = std::max(extremes_.offset, offset);
    extremes_.size = std::max(extremes_.size, size);
}

// Builds the Item and also brings odd_texts_ in line for `slot`, so it must be called with the
// slot the item is then put in.
CarvedItemStore::Item CarvedItemStore::make_item(const CarvedItemRecord& record,
                                                 std::uint32_t slot) {
    widen_extremes(record.id, record.offset_dec, record.size_bytes);
    Item item{record.id, record.offset_dec, record.size_bytes, 0, 0, 0, 0};
    const int ext = text_index(record.ext);
    const int status = text_index(record.status);
    const int source = source_index(record.source);
    // The two texts can be dropped when they equal what the numbers give, since record_of and
    // cell_text make them again. Otherwise the record keeps its own, and reading gives back
    // exactly what was stored.
    const bool derived =
        is_offset_hex_of(record.offset_hex, record.offset_dec) && is_size_str_of(record);
    if (ext >= 0 && status >= 0 && source >= 0 && derived) {
        note_roles(ext, status);
        item.ext = static_cast<std::uint8_t>(ext);
        item.status = static_cast<std::uint8_t>(status);
        item.source = static_cast<std::uint16_t>(source);
        // The slot may have held a record with its own texts, which this one replaces.
        odd_texts_.erase(slot);
    } else {
        // One text that does not fit is enough to keep all five, so readers need test a single
        // flag. The indices stay 0 and must not be used.
        item.flags = kOwnTexts;
        odd_texts_[slot] =
            OwnTexts{record.ext, record.offset_hex, record.size_str, record.status, record.source};
    }
    return item;
}

std::uint32_t CarvedItemStore::slot_for(std::int64_t id, bool& fresh) const {
    // A scan's ids ascend: while the stored ids do, one above the last is new, with no search.
    const bool above_last = ascending_ && (items_.empty() || id > items_[items_.size() - 1].id);
    // Otherwise the id may be stored already and has to be looked up.
    if (!above_last)
        if (const std::optional<std::uint32_t> slot = slot_of(id)) {
            fresh = false;
            return *slot;
        }
    // The new slot is one past the last, and holds good until the next append: put must follow
    // before another slot is asked for.
    fresh = true;
    return static_cast<std::uint32_t>(items_.size());
}

void CarvedItemStore::put(std::uint32_t slot, bool fresh, const Item& item) {
    if (!fresh) {
        // The same id again: its record is replaced, and its row comes again at the end.
        items_[slot] = item;
        // An empty row_slots_ means row equals slot, so the first repeated id has to write that
        // mapping out. With three items and the id of slot 1 again, the rows become 0, 1, 2, 1:
        // four rows over three items.
        if (row_slots_.empty())
            for (std::size_t row = 0; row < items_.size(); ++row)
                row_slots_.push_back(static_cast<std::uint32_t>(row));
        row_slots_.push_back(slot);
        return;
    }
    // The first new id below the last one ends the binary search until clear(). For ids 5, 9, 7
    // the index takes 5 at slot 0 and 9 at slot 1 here, and 7 at slot 2 after the append.
    if (ascending_ && !items_.empty() && item.id < items_[items_.size() - 1].id) {
        ascending_ = false;
        for (std::uint32_t s = 0; s < slot; ++s)
            index_.emplace(items_[s].id, s);
    }
    items_.push_back(item);
    if (!ascending_)
        index_.emplace(item.id, slot);
    // Once the mapping is written out, each new item needs its entry too, or its row would be
    // missing.
    if (!row_slots_.empty())
        row_slots_.push_back(slot);
}

// Must run after put, which creates the slot and overwrites its flags. Flag and map entry change
// together, as readers look in places_ whenever the flag is set.
void CarvedItemStore::set_place(std::uint32_t slot, std::shared_ptr<const ItemPlace> place) {
    if (place) {
        items_[slot].flags |= kPlace;
        places_[slot] = std::move(place);
    } else if (!places_.empty()) { // a replaced item may have had one
        items_[slot].flags &= static_cast<std::uint8_t>(~kPlace);
        places_.erase(slot);
    }
}

void CarvedItemStore::insert_or_assign(const CarvedItemRecord& record) {
    bool fresh = false;
    const std::uint32_t slot = slot_for(record.id, fresh);
    // make_item is evaluated before put runs, so the item's own texts are in place when its flag
    // is stored.
    put(slot, fresh, make_item(record, slot));
    const bool placed = !record.name.empty() || !record.modified.empty() || !record.runs.empty();
    set_place(slot, placed ? std::make_shared<const ItemPlace>(
                                 ItemPlace{record.name, record.modified, record.runs})
                           : nullptr);
}

void CarvedItemStore::insert_or_assign(const CompactItem& compact) {
    // A scan's items come in ascending ids with the texts of the item before: such an item is
    // appended at once, with the indices of those texts.
    const CompactTexts& last = last_compact_;
    // A known ext_index proves that an item is stored, so the last one can be read. An id above it
    // in ascending order is new, and with row_slots_ empty its row needs no entry. The roles of
    // these texts were noted when they were first stored.
    if (!compact.place && compact.ext == last.ext && compact.status == last.status &&
        compact.source == last.source && last.ext_index >= 0 && ascending_ && row_slots_.empty() &&
        compact.id > items_[items_.size() - 1].id) {
        widen_extremes(compact.id, compact.offset, compact.size);
        items_.push_back(Item{compact.id, compact.offset, compact.size, last.source_index,
                              static_cast<std::uint8_t>(last.ext_index), last.status_index, 0});
        return;
    }
    const int ext = text_index(compact.ext);
    const int status = text_index(compact.status);
    const int source = source_index(compact.source);
    if (ext < 0 || status < 0 || source < 0) {
        // The record overload keeps the texts with the item itself. last_compact_ stays as it was,
        // its indices being valid until clear().
        insert_or_assign(compact.record()); // more texts than the indices reach
        return;
    }
    note_roles(ext, status);
    bool fresh = false;
    const std::uint32_t slot = slot_for(compact.id, fresh);
    // Has to come before put, which overwrites the flag tested here.
    if (!fresh && (items_[slot].flags & kOwnTexts))
        odd_texts_.erase(slot);
    widen_extremes(compact.id, compact.offset, compact.size);
    // Its offset and size texts are the ones its numbers give.
    put(slot, fresh,
        Item{compact.id, compact.offset, compact.size, static_cast<std::uint16_t>(source),
             static_cast<std::uint8_t>(ext), static_cast<std::uint8_t>(status), 0});
    set_place(slot, compact.place);
    last_compact_ = {compact.ext,
                     compact.status,
                     compact.source,
                     ext,
                     static_cast<std::uint8_t>(status),
                     static_cast<std::uint16_t>(source)};
}

void CarvedItemStore::clear() {
    items_.clear();
    row_slots_.clear();
    ascending_ = true;
    // Swapping with an empty map frees the bucket array too, which clear() may keep.
    std::unordered_map<std::int64_t, std::uint32_t>().swap(index_);
    texts_.clear();
    text_roles_.clear();
    sources_.clear();
    last_source_ = 0;
    // The pointer caches hold indices into texts_ and sources_, so they must be emptied with them.
    interned_texts_.clear();
    interned_sources_.clear();
    last_interned_source_ = 0;
    // Its ext_index of -1 closes the short path of insert_or_assign, which would otherwise read
    // the last item of an empty store.
    last_compact_ = CompactTexts{};
    last_size_str_.reset();
    extremes_ = Extremes{};
    std::unordered_map<std::uint32_t, OwnTexts>().swap(odd_texts_);
    std::unordered_map<std::uint32_t, std::shared_ptr<const ItemPlace>>().swap(places_);
    // The blocks were large, but the heap keeps freed memory for reuse unless asked.
    platform::give_back_free_heap();
}

CarvedItemRecord CarvedItemStore::record_of(std::uint32_t slot) const {
    const Item& item = items_[slot];
    CarvedItemRecord record;
    record.id = item.id;
    record.offset_dec = item.offset;
    record.size_bytes = item.size;
    // The flag decides where the texts come from; at() throws should flag and map ever disagree.
    if (item.flags & kOwnTexts) {
        const OwnTexts& own = odd_texts_.at(slot);
        record.ext = own.ext;
        record.offset_hex = own.offset_hex;
        record.size_str = own.size_str;
        record.status = own.status;
        record.source = own.source;
    } else {
        record.ext = texts_[item.ext];
        record.offset_hex = format_offset_hex(item.offset);
        record.size_str = format_size_str(item.size);
        record.status = texts_[item.status];
        record.source = sources_[item.source];
    }
    if (item.flags & kPlace) {
        const ItemPlace& place = *places_.at(slot);
        record.name = place.name;
        record.modified = place.modified;
        record.runs = place.runs;
    }
    return record;
}

// `row` must be below row_count(), as it is not checked here. Makes just the one text asked for,
// without building a whole record.
QString CarvedItemStore::cell_text(std::size_t row, int column) const {
    const std::uint32_t slot = slot_at(row);
    const Item& item = items_[slot];
    const OwnTexts* own = (item.flags & kOwnTexts) ? &odd_texts_.at(slot) : nullptr;
    switch (column) {
    case ItemTableModel::ID:
        return QString::number(item.id);
    case ItemTableModel::EXTENSION:
        // Upper case is for display alone; records keep the extension as stored.
        return qs(own ? own->ext : texts_[item.ext]).toUpper();
    case ItemTableModel::OFFSET_HEX:
        return qs(own ? own->offset_hex : format_offset_hex(item.offset));
    case ItemTableModel::OFFSET_BYTES:
        return qs(format_thousands(item.offset));
    case ItemTableModel::SIZE:
        return qs(own ? own->size_str : format_size_str(item.size));
    case ItemTableModel::STATUS:
        return qs(own ? own->status : texts_[item.status]);
    default:
        return {};
    }
}

std::size_t CarvedItemStore::memory_bytes() const {
    // Counts the two block arrays; the id index and the maps of own texts and places are left out.
    return items_.capacity_bytes() + row_slots_.capacity_bytes();
}

// --- ItemTableModel ---

ItemTableModel::ItemTableModel(CarvedItemStore& store, QObject* parent)
    : QAbstractTableModel(parent), store_(store) {}

// Like the three below, takes a column from 0 to COLUMN_COUNT - 1 without checking it.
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

void ItemTableModel::show_new_rows() {
    const int rows = static_cast<int>(store_.row_count());
    // Also keeps an empty range from beginInsertRows, whose last row must not lie before its
    // first.
    if (rows <= shown_rows_)
        return;
    // With 100 rows shown and 250 stored, announces rows 100 to 249. Qt requires the row count to
    // change between the begin and end calls.
    beginInsertRows(QModelIndex(), shown_rows_, rows - 1);
    shown_rows_ = rows;
    endInsertRows();
}

void ItemTableModel::clear() {
    beginResetModel();
    // The store is emptied inside the reset, so no view asks for a row that is gone. Clearing the
    // store by itself would leave shown_rows_ pointing past its end.
    store_.clear();
    shown_rows_ = 0;
    endResetModel();
}

int ItemTableModel::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent, which is a cell, has none.
    return parent.isValid() ? 0 : shown_rows_;
}

int ItemTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ItemTableModel::data(const QModelIndex& index, int role) const {
    // Tested against the rows announced, not those stored, so views and model agree on what
    // exists.
    if (!index.isValid() || index.row() >= shown_rows_ || index.column() >= COLUMN_COUNT)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(kColumns[index.column()].alignment);
    if (role != Qt::DisplayRole)
        return {};
    return store_.cell_text(static_cast<std::size_t>(index.row()), index.column());
}

QVariant ItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kColumns[section].heading);
    // Headings are centred even over the right-aligned number columns.
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    return {};
}

// --- SelectedRows ---

SelectedRows::SelectedRows(const QItemSelection& selection) {
    for (const QItemSelectionRange& range : selection)
        if (range.isValid())
            runs_.emplace_back(range.top(), range.bottom());
    // Sorted by first row, a run can touch or overlap just the last merged one, so one pass is
    // enough.
    std::sort(runs_.begin(), runs_.end());
    // Ranges of one selection may overlap (several columns, or rows selected twice): merge.
    std::vector<std::pair<int, int>> merged;
    for (const auto& run : runs_) {
        // The + 1 also joins runs that merely touch: (2,4), (5,6), (6,9), (12,12) become (2,9),
        // (12,12).
        if (!merged.empty() && run.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, run.second);
        else
            merged.push_back(run);
    }
    runs_ = std::move(merged);
    before_.reserve(runs_.size());
    for (const auto& [first, last] : runs_) {
        // For those two runs before_ is 0, 8 and the total is 9.
        before_.push_back(total_);
        total_ += static_cast<std::size_t>(last - first + 1);
    }
}

int SelectedRows::at(std::size_t i) const {
    // Finds the last run that starts at or before position i, which must be below size(). With
    // before_ 0, 8, position 7 falls in run 0 and gives row 2 + 7 = 9; position 8 falls in run 1
    // and gives row 12.
    const auto run = std::upper_bound(before_.begin(), before_.end(), i) - before_.begin() - 1;
    return runs_[static_cast<std::size_t>(run)].first +
           static_cast<int>(i - before_[static_cast<std::size_t>(run)]);
}

} // namespace reelsift
