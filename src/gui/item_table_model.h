// The window's found items and the results table's model over them.
//
// A scan of a large image finds millions of items, so an item is kept as its numbers (id,
// offset, size, and small indices into the scan's few texts: extension, status, source), about
// 32 bytes, and its texts are made when a cell is drawn or a record is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QItemSelection>

#include "carver/messages/messages.h"
#include "carver/model/item_records.h"
#include "carver/platform/block_memory.h"

namespace reelsift {

// A growing array kept in fixed blocks: appending never moves or copies what is stored, and
// the memory it holds stays within one block of what it needs.
template <class T, std::size_t kBlockSize = 65536> class BlockArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return block(i / kBlockSize)[i % kBlockSize]; }
    const T& operator[](std::size_t i) const { return block(i / kBlockSize)[i % kBlockSize]; }
    void push_back(const T& value) {
        if (size_ == blocks_.size() * kBlockSize)
            blocks_.emplace_back(block_memory::allocate(kBlockBytes));
        (*this)[size_++] = value;
    }
    void clear() {
        blocks_.clear();
        blocks_.shrink_to_fit();
        size_ = 0;
    }
    std::size_t capacity_bytes() const {
        return blocks_.size() * kBlockSize * sizeof(T) + blocks_.capacity() * sizeof(void*);
    }

private:
    static constexpr std::size_t kBlockBytes = kBlockSize * sizeof(T);
    struct Release {
        void operator()(void* block) const noexcept { block_memory::release(block, kBlockBytes); }
    };
    T* block(std::size_t b) const { return static_cast<T*>(blocks_[b].get()); }

    std::vector<std::unique_ptr<void, Release>> blocks_;
    std::size_t size_ = 0;
};

// The window's map from item id to its record (carved_items_data), together with the table's
// rows: one row per stored record, in arrival order. A record stored under an id that is
// already there replaces that record, and its row is added again at the end, so both rows show
// the new values.
class CarvedItemStore {
public:
    // --- the map from id to record ---
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::size_t count(std::int64_t id) const { return slot_of(id) ? 1 : 0; }
    CarvedItemRecord at(std::int64_t id) const; // throws std::out_of_range
    std::optional<CarvedItemRecord> find(std::int64_t id) const;

    // Stores the record under its id and appends its row.
    void insert_or_assign(const CarvedItemRecord& record);
    // The same for a scan's compact item, as for its record() but without making its texts:
    // its text pointers are looked up once each.
    void insert_or_assign(const CompactItem& item);
    // Removes every record and row and gives their memory back.
    void clear();

    // --- the rows ---
    std::size_t row_count() const { return row_slots_.empty() ? items_.size() : row_slots_.size(); }
    std::int64_t row_id(std::size_t row) const { return item(row).id; }
    CarvedItemRecord row_record(std::size_t row) const { return record_of(slot_at(row)); }
    std::uint64_t row_size_bytes(std::size_t row) const { return item(row).size; }
    QString cell_text(std::size_t row, int column) const;

    // The largest id, offset and size stored, which give the widest texts of their columns,
    // and the extension and status texts in use.
    struct Extremes {
        std::int64_t id = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    const Extremes& extremes() const { return extremes_; }
    // The texts in use in the extension column and in the status column, each list apart: a
    // status such as "Reensamblado (12 fragmentos)" says nothing of the extension's width.
    std::vector<std::string> ext_texts() const { return texts_in(kExtText); }
    std::vector<std::string> status_texts() const { return texts_in(kStatusText); }

    // Bytes held for the items and rows (not counting the few shared texts).
    std::size_t memory_bytes() const;

private:
    static constexpr std::uint8_t kExtText = 1; // roles of a shared text
    static constexpr std::uint8_t kStatusText = 2;
    std::vector<std::string> texts_in(std::uint8_t role) const;
    void note_roles(int ext, int status); // the indices of an item's texts, where it has them

    static constexpr std::uint8_t kOwnTexts = 1; // the texts are in odd_texts_
    static constexpr std::uint8_t kPlace = 2;    // a name or runs are in places_

    struct Item {
        std::int64_t id;
        std::uint64_t offset;
        std::uint64_t size;
        std::uint16_t source; // index into sources_
        std::uint8_t ext;     // index into texts_
        std::uint8_t status;  // index into texts_
        std::uint8_t flags;
    };
    static_assert(sizeof(Item) <= 32);

    // The texts of a record that are not those its numbers give, or that do not fit the
    // indices; kept whole for that item. Only hand-made records come here.
    struct OwnTexts {
        std::string ext, offset_hex, size_str, status, source;
    };

    std::uint32_t slot_at(std::size_t row) const {
        return row_slots_.empty() ? static_cast<std::uint32_t>(row) : row_slots_[row];
    }
    const Item& item(std::size_t row) const { return items_[slot_at(row)]; }
    std::optional<std::uint32_t> slot_of(std::int64_t id) const;
    // The slot of `id` when it is stored (`fresh` false), else the next new slot.
    std::uint32_t slot_for(std::int64_t id, bool& fresh) const;
    // Puts `item` in the slot slot_for gave and appends its row.
    void put(std::uint32_t slot, bool fresh, const Item& item);
    void widen_extremes(std::int64_t id, std::uint64_t offset, std::uint64_t size);
    CarvedItemRecord record_of(std::uint32_t slot) const;
    Item make_item(const CarvedItemRecord& record, std::uint32_t slot);
    bool is_size_str_of(const CarvedItemRecord& record);
    int text_index(const std::string& text);
    int source_index(const std::string& source);
    // The same for an interned text (null stands for the empty text), by its address.
    int text_index(const std::string* text);
    int source_index(const std::string* source);

    BlockArray<Item> items_;
    // Row to slot; empty while every row is its own slot (no id came twice).
    BlockArray<std::uint32_t> row_slots_;
    // While the ids come in ascending order (as a scan gives them), a slot is found by a binary
    // search over the ids; otherwise through this index.
    bool ascending_ = true;
    std::unordered_map<std::int64_t, std::uint32_t> index_;
    std::vector<std::string> texts_;
    std::vector<std::uint8_t> text_roles_; // kExtText | kStatusText of each of texts_   //
                                           // extensions and statuses, at most 255
    std::vector<std::string> sources_;     // one per scan as a rule, at most 65535
    std::size_t last_source_ = 0;
    // The interned texts met so far with their indices (a scan has a few), and the source last.
    std::vector<std::pair<const std::string*, std::uint8_t>> interned_texts_;
    std::vector<std::pair<const std::string*, std::uint16_t>> interned_sources_;
    std::size_t last_interned_source_ = 0;
    // The texts of the last compact item stored and their indices (ext_index -1: none yet).
    struct CompactTexts {
        const std::string* ext = nullptr;
        const std::string* status = nullptr;
        const std::string* source = nullptr;
        int ext_index = -1;
        std::uint8_t status_index = 0;
        std::uint16_t source_index = 0;
    } last_compact_;
    std::uint64_t last_size_ = 0;
    std::optional<std::string> last_size_str_;
    std::unordered_map<std::uint32_t, OwnTexts> odd_texts_;
    // What a file system told of an item (free-space scans only): kept for those items alone.
    std::unordered_map<std::uint32_t, std::shared_ptr<const ItemPlace>> places_;
    void set_place(std::uint32_t slot, std::shared_ptr<const ItemPlace> place);
    Extremes extremes_;
};

// The results table: its rows are the store's rows that the table has been told of.
class ItemTableModel : public QAbstractTableModel {
public:
    enum Column { ID, EXTENSION, OFFSET_HEX, OFFSET_BYTES, SIZE, STATUS, COLUMN_COUNT };

    // `store` is the window's carved_items_data and must outlive the model.
    ItemTableModel(CarvedItemStore& store, QObject* parent);

    static const char* column_key(int column); // "ID", "Extensión", ...
    static const char* heading(int column);    // "ID", "Offset Sector (Hex)", ...
    static int column_width(int column);
    static Qt::Alignment alignment(int column);

    // Shows the rows added to the store since the last call, in one insertion.
    void show_new_rows();
    // Empties the table and the store.
    void clear();
    std::int64_t id_at(int row) const { return store_.row_id(static_cast<std::size_t>(row)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    CarvedItemStore& store_;
    int shown_rows_ = 0;
};

// The rows a selection covers, as disjoint runs in table order. Its cost follows the number of
// selection ranges, never the number of rows selected.
class SelectedRows {
public:
    explicit SelectedRows(const QItemSelection& selection);
    bool empty() const { return runs_.empty(); }
    std::size_t size() const { return total_; }
    int first() const { return runs_.front().first; }
    // The i-th selected row in table order.
    int at(std::size_t i) const;

private:
    std::vector<std::pair<int, int>> runs_; // first row, last row
    std::vector<std::size_t> before_;       // selected rows before each run
    std::size_t total_ = 0;
};

} // namespace reelsift
