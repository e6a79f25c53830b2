// The window's item store: records come back as they were stored, whatever their ids and
// texts; and the selected rows are read from the selection's ranges in table order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <QItemSelectionModel>
#include <QStandardItemModel>

#include "carver/messages/messages.h"
#include "carver/platform/block_memory.h"
#include "item_table_model.h"

namespace reelsift::test {
namespace {

CarvedItemRecord ts_record(std::int64_t id, std::uint64_t offset, const char* source) {
    return CarvedVideoItem(id, ".ts", offset, 15728640, source).to_dict();
}

// Blocks of whole huge pages come from the ones a thread of their own made ready beforehand;
// other sizes are plain heap memory. Either way every byte is there to write.
TEST(BlockMemory, BlocksOfWholeHugePagesComeReadyMadeAndOtherSizesFromTheHeap) {
#if !defined(__linux__)
    GTEST_SKIP() << "blocks are made ready ahead on Linux only";
#else
    constexpr std::size_t kBlock = std::size_t{2} << 20; // the store's block size
    auto wait_for_a_ready_block = [] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (block_memory::counts().waiting == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // A block of no bytes is heap memory too: it does not set the size blocks are made ready of.
    void* none = block_memory::allocate(0);
    block_memory::release(none, 0);
    std::vector<void*> blocks{block_memory::allocate(kBlock)};
    const block_memory::Counts before = block_memory::counts();
    for (int i = 1; i <= 12; ++i) {
        wait_for_a_ready_block();
        blocks.push_back(block_memory::allocate(kBlock));
    }
    const block_memory::Counts after = block_memory::counts();
    EXPECT_EQ(after.taken_ready - before.taken_ready, 12u);
    EXPECT_EQ(after.made_on_the_spot, before.made_on_the_spot);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i]) % kBlock, 0u) << i;
        std::memset(blocks[i], static_cast<int>(i), kBlock);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
        EXPECT_EQ(bytes[0], i);
        EXPECT_EQ(bytes[kBlock - 1], i);
        block_memory::release(blocks[i], kBlock);
    }
    EXPECT_LE(block_memory::counts().waiting, 8u); // what is kept for the next takers

    void* small = block_memory::allocate(3 * 4096);
    std::memset(small, 1, 3 * 4096);
    block_memory::release(small, 3 * 4096);
    EXPECT_EQ(block_memory::counts().taken_ready, after.taken_ready);
#endif
}

TEST(CarvedItemStore, GivesBackEachRecordAsStored) {
    CarvedItemRecord odd_size = ts_record(2, 4096, "/img/a.img");
    odd_size.size_str = "tamaño a mano";
    CarvedItemRecord odd_hex = ts_record(3, 8192, "/img/a.img");
    odd_hex.offset_hex = "0x2000"; // shorter than ten digits
    CarvedItemRecord lower_hex = ts_record(4, 0xABCDEF, "/img/a.img");
    lower_hex.offset_hex = "0x0000abcdef";
    CarvedItemRecord odd_ext = ts_record(5, 1, "/img/a.img");
    odd_ext.ext = ".nuevo";
    odd_ext.status = "Otro estado";
    const CarvedItemRecord cases[] = {
        ts_record(1, 1099511627776ULL * 300, "/img/a.img"), // more than ten hex digits
        odd_size,
        odd_hex,
        lower_hex,
        odd_ext,
        ts_record(6, 188, "/otra/imagen con blancos.img"),
        ts_record(7, 376, "/img/a.img"),
    };
    CarvedItemStore store;
    for (const CarvedItemRecord& r : cases)
        store.insert_or_assign(r);
    ASSERT_EQ(store.size(), std::size(cases));
    for (std::size_t row = 0; row < std::size(cases); ++row) {
        const CarvedItemRecord& r = cases[row];
        SCOPED_TRACE(r.id);
        EXPECT_EQ(store.at(r.id), r);
        EXPECT_EQ(store.row_record(row), r);
        EXPECT_EQ(store.cell_text(row, ItemTableModel::EXTENSION),
                  QString::fromStdString(r.ext).toUpper());
        EXPECT_EQ(store.cell_text(row, ItemTableModel::OFFSET_HEX),
                  QString::fromStdString(r.offset_hex));
        EXPECT_EQ(store.cell_text(row, ItemTableModel::OFFSET_BYTES),
                  QString::fromStdString(format_thousands(r.offset_dec)));
        EXPECT_EQ(store.cell_text(row, ItemTableModel::SIZE), QString::fromStdString(r.size_str));
        EXPECT_EQ(store.cell_text(row, ItemTableModel::STATUS), QString::fromStdString(r.status));
    }
    EXPECT_FALSE(store.find(8));
    EXPECT_THROW(store.at(0), std::out_of_range);
}

TEST(CarvedItemStore, SameIdReplacesIdsInAnyOrderAreFoundAndClearGivesMemoryBack) {
    CarvedItemStore store;
    for (std::int64_t id = 1; id <= 100000; ++id)
        store.insert_or_assign(ts_record(id, 188 * id, "/img/a.img"));
    EXPECT_LE(store.memory_bytes(), 100000u * 32 + 65536u * 32); // within one block
    store.insert_or_assign(ts_record(50, 4, "/img/b.img"));      // again: replaced, row at the end
    store.insert_or_assign(ts_record(-3, 8, "/img/a.img"));      // below the others
    store.insert_or_assign(ts_record(200000, 12, "/img/a.img"));
    EXPECT_EQ(store.size(), 100002u);
    EXPECT_EQ(store.row_count(), 100003u);
    EXPECT_EQ(store.at(50).source, "/img/b.img");
    EXPECT_EQ(store.row_record(49), store.at(50)); // both rows of id 50 show the new record
    EXPECT_EQ(store.row_id(100000), 50);
    EXPECT_EQ(store.row_id(100001), -3);
    for (std::int64_t id : {std::int64_t{-3}, std::int64_t{1}, std::int64_t{99999},
                            std::int64_t{100000}, std::int64_t{200000}})
        EXPECT_EQ(store.count(id), 1u) << id;
    EXPECT_EQ(store.count(100001), 0u);

    store.clear();
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.row_count(), 0u);
    EXPECT_EQ(store.memory_bytes(), 0u);
    store.insert_or_assign(ts_record(1, 0, "/img/c.img"));
    EXPECT_EQ(store.at(1).source, "/img/c.img");
}

TEST(CarvedItemStore, GivesBackEachCompactItemAsItsRecord) {
    auto compact = [](std::int64_t id, std::uint64_t offset, std::uint64_t size, const char* ext,
                      const char* source) {
        return CompactItem{
            id, offset, size, &intern_text(ext), &intern_text("Detectado"), &intern_text(source)};
    };
    CarvedItemRecord odd = ts_record(4, 8192, "/img/a.img");
    odd.size_str = "tamaño a mano";
    CarvedItemStore store;
    std::vector<CarvedItemRecord> rows; // what each row shows, in order
    auto add = [&](const CompactItem& item) {
        store.insert_or_assign(item);
        rows.push_back(item.record());
    };
    add(compact(1, 4096, 15728640, ".ts", "/img/a.img"));
    add(compact(2, 1099511627776ULL * 300, 7, ".mp4", "/otra/imagen con blancos.img"));
    add(CompactItem{3, 0, 0, nullptr, nullptr, nullptr}); // no texts: empty ones
    store.insert_or_assign(odd);
    rows.push_back(odd);
    add(compact(4, 188, 2048, ".avi", "/img/a.img")); // replaces the hand-made record
    add(compact(-5, 376, 1, ".ts", "/img/a.img"));    // below the others
    // More extensions than the indices reach: the items keep texts of their own.
    for (std::int64_t id = 10; id < 310; ++id)
        add(compact(id, 512 * id, 100, (".x" + std::to_string(id)).c_str(), "/img/c.img"));

    ASSERT_EQ(store.row_count(), rows.size());
    EXPECT_EQ(store.size(), rows.size() - 1);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const CarvedItemRecord& r = rows[row];
        SCOPED_TRACE(r.id);
        const CarvedItemRecord now = store.at(r.id); // a replaced row shows the new record
        EXPECT_EQ(store.row_record(row), now);
        EXPECT_EQ(store.cell_text(row, ItemTableModel::EXTENSION),
                  QString::fromStdString(now.ext).toUpper());
        EXPECT_EQ(store.cell_text(row, ItemTableModel::SIZE), QString::fromStdString(now.size_str));
        if (r.id != 4) {
            EXPECT_EQ(now, r);
        }
    }
    EXPECT_EQ(store.at(4), compact(4, 188, 2048, ".avi", "/img/a.img").record());
    EXPECT_EQ(store.extremes().offset, 1099511627776ULL * 300);
    EXPECT_EQ(store.extremes().size, 15728640u);

    store.clear(); // the texts of the next scan are found again
    store.insert_or_assign(compact(1, 4096, 24, ".mkv", "/img/d.img"));
    EXPECT_EQ(store.at(1), compact(1, 4096, 24, ".mkv", "/img/d.img").record());
}

TEST(CarvedItemStore, AScansRunOfCompactItemsWithTheSameTextsIsStoredItemByItem) {
    const std::string* ts = &intern_text(".ts");
    const std::string* found = &intern_text("Detectado");
    const std::string* a = &intern_text("/img/a.img");
    const std::string* b = &intern_text("/img/b.img");
    auto compact = [&](std::int64_t id, const std::string* source) {
        return CompactItem{id, 4096ULL * static_cast<std::uint64_t>(id), 188, ts, found, source};
    };
    // Ascending ids with the texts of the one before; then an id again (its row comes again
    // at the end), ids after it, another source, an id below the others.
    const CompactItem items[] = {compact(1, a), compact(2, a), compact(3, a),
                                 compact(3, a), compact(4, a), compact(5, b),
                                 compact(6, b), compact(0, b), compact(7, b)};
    CarvedItemStore store;
    for (int round = 0; round < 2; ++round) { // the second after clear(): texts found again
        SCOPED_TRACE(round);
        for (const CompactItem& item : items)
            store.insert_or_assign(item);
        ASSERT_EQ(store.row_count(), std::size(items));
        EXPECT_EQ(store.size(), std::size(items) - 1);
        for (std::size_t row = 0; row < std::size(items); ++row) {
            EXPECT_EQ(store.row_record(row), items[row].record()) << row;
            EXPECT_EQ(store.at(items[row].id), items[row].record()) << row;
        }
        store.clear();
    }
}

TEST(SelectedRows, ReadsTheRangesInTableOrder) {
    QStandardItemModel model(1000, 3);
    QItemSelectionModel selection(&model);
    auto rows = [&](int top, int bottom) {
        return QItemSelection(model.index(top, 0), model.index(bottom, 2));
    };
    // Picked bottom first, overlapping, and once a single cell of a row already taken.
    selection.select(rows(900, 999), QItemSelectionModel::Select);
    selection.select(rows(10, 12), QItemSelectionModel::Select);
    selection.select(rows(11, 20), QItemSelectionModel::Select);
    selection.select(model.index(15, 1), QItemSelectionModel::Select);
    selection.select(rows(500, 500), QItemSelectionModel::Select);
    const SelectedRows selected(selection.selection());
    ASSERT_EQ(selected.size(), 11u + 1u + 100u);
    EXPECT_EQ(selected.first(), 10);
    EXPECT_EQ(selected.at(0), 10);
    EXPECT_EQ(selected.at(10), 20);
    EXPECT_EQ(selected.at(11), 500);
    EXPECT_EQ(selected.at(12), 900);
    EXPECT_EQ(selected.at(111), 999);
    EXPECT_TRUE(SelectedRows(QItemSelection()).empty());
}

} // namespace
} // namespace reelsift::test
