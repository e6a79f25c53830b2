// The results as a grid of thumbnails: the same rows, selection and recovery as the table,
// thumbnails made off the interface thread for the cells in view only, a placeholder until
// each is ready, a bounded cache, and a hundred thousand items scrolled without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "clip_image_suite.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "theme.h"
#include "thumbnail_grid.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

// The largest spread between the channels of the pixels in `area` of `image`: a colourful
// picture has a large one, the dark placeholder and the letterbox a small one.
int colour_spread(const QImage& image, const QRect& area) {
    int spread = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2)
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            spread = std::max(spread, std::max({c.red(), c.green(), c.blue()}) -
                                          std::min({c.red(), c.green(), c.blue()}));
        }
    return spread;
}

class Grid : public ClipImageSuite {
protected:
    void SetUp() override {
        ClipImageSuite::SetUp();
        if (IsSkipped())
            return;
        grid = w().findChild<ThumbnailGrid*>(QStringLiteral("thumbnail_grid"));
        ASSERT_NE(grid, nullptr);
        w().resize(1280, 800);
    }
    MainAppGUI& w() { return *f.window; }

    // Item 1 is the clip; items 2..count stand 4 KiB apart, on the filler and past the end of
    // the image (where nothing can be read: the placeholder).
    void add_items(int count) {
        w().message_queue().put(WorkerMessage::carved_item(record_at(image_, 1, 1 << 20, 1 << 20)));
        for (int id = 2; id <= count; ++id)
            w().message_queue().put(
                WorkerMessage::carved_item(record_at(image_, id, 4096ULL * id, 4096, ".mpg")));
        while (w().message_queue().size() > 0)
            w()._poll_queue();
    }
    void show_grid() {
        QTest::mouseClick(w().findChild<QPushButton*>("btn_view_grid"), Qt::LeftButton);
        spin(20ms);
    }
    // Whether every cell in view has its thumbnail.
    bool view_filled() {
        for (int item = grid->first_visible_item(); item >= 0 && item <= grid->last_visible_item();
             ++item)
            if (!cached(item))
                return false;
        return grid->first_visible_item() >= 0;
    }
    bool cached(int item) {
        const CarvedItemRecord r = w().carved_items().row_record(static_cast<std::size_t>(item));
        return grid->loader().find(
                   ThumbnailRequest{r.source, r.offset_dec, r.ext, SizeMode::header, r.id}.key()) !=
               nullptr;
    }
    QRect thumb_of(int item) {
        const QRect cell = grid->visualRect(grid->model()->index(item, 0));
        return QRect(cell.x() + (cell.width() - ThumbnailGrid::kThumbWidth) / 2, cell.y() + 8,
                     ThumbnailGrid::kThumbWidth, ThumbnailGrid::kThumbHeight);
    }

    WindowFixture f;
    ThumbnailGrid* grid = nullptr;
};

TEST_F(Grid, TogglesOverTheSameRowsSelectionAndRecovery) {
    const WindowWidgets& ui = f.ui;
    add_items(12);
    auto* stack = w().findChild<QStackedWidget*>(QStringLiteral("results_stack"));
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->currentWidget(), ui.tree);
    show_grid();
    EXPECT_EQ(stack->currentWidget(), grid);
    EXPECT_FALSE(ui.tree->isVisible());
    EXPECT_EQ(grid->model(), ui.tree->model());
    EXPECT_EQ(grid->selectionModel(), ui.tree->selectionModel());

    // Under each cell: its id, format and size, as the table has them.
    const QImage drawn = grid->viewport()->grab().toImage();
    EXPECT_GT(colour_spread(drawn, grid->visualRect(grid->model()->index(0, 0))), 0);

    // A click in the grid selects the row in the table and shows its details; Ctrl adds one.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(grid->model()->index(2, 0)).center());
    EXPECT_TRUE(ui.tree->selectionModel()->isRowSelected(2, {}));
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #3");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(5, 0)).center());
    const SelectedRows rows(ui.tree->selectionModel()->selection());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(0), 2);
    EXPECT_EQ(rows.at(1), 5);
    // The keyboard moves by cells and by rows of cells.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Right);
    EXPECT_EQ(grid->currentIndex().row(), 6);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->currentIndex().row(), 6 + grid->columns());
    EXPECT_EQ(ui.lbl_det_id->text(), QString("ID Ítem: #%1").arg(7 + grid->columns()));

    // Recovery writes what the grid has selected, as it does for the table.
    ui.tree->selectRow(0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      grid->visualRect(grid->model()->index(3, 0)).center());
    const std::filesystem::path out = std::filesystem::path(dir_->file("out"));
    std::filesystem::create_directories(out);
    f.prompts.folder = QString::fromStdString(out.string());
    ui.btn_recover->click();
    EXPECT_TRUE(std::filesystem::exists(out / "recuperado_video_1_0x0000100000.mp4"));
    EXPECT_TRUE(std::filesystem::exists(out / "recuperado_video_4_0x0000004000.mpg"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 2);

    // Back to the list: the same selection, the current row in view.
    QTest::mouseClick(w().findChild<QPushButton*>("btn_view_list"), Qt::LeftButton);
    EXPECT_EQ(stack->currentWidget(), ui.tree);
    EXPECT_TRUE(ui.tree->selectionModel()->isRowSelected(3, {}));
}

TEST_F(Grid, ThumbnailsComeForTheCellsInViewWithAPlaceholderUntilEachIsReady) {
    add_items(300);
    show_grid();
    // At once: the cells are drawn, each with the placeholder (no picture yet).
    const QImage first = grid->viewport()->grab().toImage();
    EXPECT_EQ(first.pixelColor(thumb_of(0).center()).name().toUpper(), QString(CARD_COLOR));
    ASSERT_TRUE(wait_until([&] { return view_filled(); }, 120s));
    // The clip's cell shows its frame, a filler cell the format's placeholder picture.
    const QImage filled = grid->viewport()->grab().toImage();
    EXPECT_GT(colour_spread(filled, thumb_of(0)), 100);
    EXPECT_NE(filled.pixelColor(thumb_of(1).center()).name().toUpper(), QString(CARD_COLOR));
    // Only the cells in view and one row either side were made: none far below.
    const int wanted = static_cast<int>(grid->wanted_items().size());
    EXPECT_LE(grid->loader().cached(), static_cast<std::size_t>(wanted));
    EXPECT_FALSE(cached(250));

    // Scrolled to the end, the cells there come; the cache keeps to its bound.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(wait_until([&] { return view_filled() && grid->loader().pending() == 0; }, 120s));
    EXPECT_TRUE(cached(299));
    EXPECT_LE(grid->loader().cached(), grid->loader().cache_limit());
    EXPECT_EQ(grid->loader().pending(), 0u);
}

TEST_F(Grid, AHundredThousandItemsScrollWithoutWaitingAndWhatLeftTheViewIsCancelled) {
    add_items(100000);
    std::set<int> wanted; // every item the view ever asked for
    const auto note_wanted = [&] {
        for (const int item : grid->wanted_items())
            wanted.insert(item);
    };
    show_grid();
    note_wanted(); // the first screen, asked for once the view rests there
    ASSERT_EQ(grid->model()->rowCount(), 100000);
    QScrollBar* bar = grid->verticalScrollBar();
    // Where the view rests its thumbnails are asked for; scrolled far away, those still
    // queued are dropped and those being made are cancelled, at once.
    bar->setValue(bar->maximum() / 3);
    note_wanted();
    ASSERT_TRUE(wait_until([&] { return grid->loader().pending() > 0; }, 10s));
    bar->setValue(bar->maximum() / 3 * 2);
    note_wanted();
    EXPECT_GT(grid->loader().cancelled(), 0u);
    grid->loader().collect(); // what was finished before the jump
    EXPECT_LE(grid->loader().pending(), static_cast<std::size_t>(grid->loader().workers()));
    // Fly through: each step is drawn at once with placeholders while the workers are busy;
    // what flew past is not kept waiting in the queue.
    for (int step = 1; step <= 40; ++step) {
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / 40));
        grid->viewport()->repaint();
        note_wanted();
        QCoreApplication::processEvents();
        EXPECT_LE(grid->loader().pending(),
                  grid->wanted_items().size() + static_cast<std::size_t>(grid->loader().workers()));
    }
    EXPECT_EQ(grid->last_visible_item(), 99999);
    ASSERT_TRUE(wait_until([&] { return view_filled(); }, 120s));
    // Thumbnails were made only for cells the view showed (or had a row ahead of).
    int made = 0;
    for (int item = 0; item < 100000; item += 7)
        if (cached(item)) {
            ++made;
            EXPECT_TRUE(wanted.count(item)) << item;
        }
    EXPECT_GT(made, 0);
    EXPECT_LE(grid->loader().cached(), grid->loader().cache_limit());
    // The keyboard's End reaches the last item and selects it.
    grid->setFocus();
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QTest::keyClick(grid, Qt::Key_End);
    EXPECT_EQ(grid->currentIndex().row(), 99999);
    EXPECT_EQ(f.ui.lbl_det_id->text(), "ID Ítem: #100000");
}

} // namespace
} // namespace reelsift::test
