// Videos in pieces, scanned from the window with exact sizes: the table tells each item's
// status, the details pane how many pieces a reassembled item has, the thumbnails (the pane's
// and the grid's) are decoded from the reassembled bytes, and the window's recovery writes
// each file as it was recorded. Real window on the offscreen platform, real scan, real
// previewer, clips made by ffmpeg and laid out in pieces on a 32 KiB grid.
//
// With REELSIFT_SHOTS set to a folder, the window is also saved there as PNGs at its smallest
// and its default size with a reassembled item selected, as a list and as thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <QAction>
#include <QDir>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include "clips.h"
#include "fragments.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "recovery_test_support.h"
#include "thumbnail_grid.h"
#include "thumbnail_loader.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kCluster = 32768;

// The largest spread between the channels of the pixels of `image`: the test pattern's colours
// give a large one, the dark placeholder with its grey texts a small one.
int colour_spread(const QImage& image) {
    int spread = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            spread = std::max(spread, std::max({c.red(), c.green(), c.blue()}) -
                                          std::min({c.red(), c.green(), c.blue()}));
        }
    return spread;
}

// What one item of the image should show and give back.
struct Expected {
    std::string ext;
    std::uint64_t offset;
    std::string status;
    std::size_t pieces; // runs the item is read through
    Bytes bytes;        // what its recovery writes
};

// The image: an MP4 and a Matroska file recorded at once (their clusters alternate), a
// transport stream in pieces with noise between, then an FLV in one piece, then the first
// half of an AVI whose rest was lost to noise.
class ReassembledItems : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!ffmpeg_available() || !ffmpeg_has_encoder("libx264") || !ffmpeg_has_encoder("libvpx"))
            return;
        dir_ = std::make_unique<TempDir>();
        std::vector<Clip> pieces;
        Clip flv, avi;
        for (Clip& c : container_clips(dir_->path() / "clips")) {
            if (c.name == "mp4" || c.name == "mkv" || c.name == "ts")
                pieces.push_back(std::move(c));
            else if (c.name == "flv")
                flv = std::move(c);
            else if (c.name == "avi")
                avi = std::move(c);
        }
        const FragmentedImage laid = lay_out(Layout::alternating, pieces, kCluster, 5);
        Bytes image = laid.image;
        std::mt19937 rng(23);
        const auto pad_with_noise = [&](std::size_t clusters) {
            const std::size_t to = (image.size() + kCluster - 1) / kCluster * kCluster;
            while (image.size() < to + clusters * kCluster)
                image.push_back(static_cast<std::uint8_t>(rng()));
        };
        expected_ = new std::vector<Expected>;
        for (const PlacedVideo& v : laid.videos) {
            if (v.runs.size() < 2)
                throw std::logic_error(v.name + " laid in one piece: pick another seed");
            expected_->push_back({v.ext, v.start(),
                                  "Reensamblado (" + std::to_string(v.runs.size()) + " fragmentos)",
                                  v.runs.size(), v.bytes});
        }
        pad_with_noise(1);
        expected_->push_back({flv.ext, image.size(), "Completo", 1, flv.bytes});
        image.insert(image.end(), flv.bytes.begin(), flv.bytes.end());
        pad_with_noise(2);
        const std::uint64_t avi_at = image.size();
        const std::size_t kept = avi.bytes.size() / 2 / kCluster * kCluster;
        avi_kept_ = kept;
        image.insert(image.end(), avi.bytes.begin(), avi.bytes.begin() + std::ptrdiff_t(kept));
        pad_with_noise(3);
        expected_->push_back({avi.ext, avi_at, "Truncado", 1, {}});
        avi_ = new Bytes(std::move(avi.bytes));
        image_ = dir_->file("card.img");
        write_file(image_, image);
        std::filesystem::remove_all(dir_->path() / "clips");
    }
    static void TearDownTestSuite() {
        delete expected_;
        delete avi_;
        expected_ = nullptr;
        avi_ = nullptr;
        dir_.reset();
    }
    void SetUp() override {
        if (!dir_)
            GTEST_SKIP() << "ffmpeg with libx264 and libvpx is needed to make the clips";
        ASSERT_FALSE(image_.empty()) << "the image was not made";
    }

    // Scans the image with exact sizes and waits for its rows.
    void scan(WindowFixture& f) {
        f.window->findChild<QAction*>("act_exact_sizes")->setChecked(true);
        choose_image(f, image_);
        f.ui.btn_start->click();
        ASSERT_TRUE(wait_for_box(f, QStringLiteral("Escaneo Completado")));
        ASSERT_TRUE(wait_until([&] {
            return f.ui.tree->model()->rowCount() == static_cast<int>(expected_->size());
        })) << f.ui.tree->model()->rowCount()
            << " rows";
    }

    static void save_shot(QWidget& window, const char* name) {
        const char* folder = std::getenv("REELSIFT_SHOTS");
        if (!folder || !*folder)
            return;
        QDir().mkpath(QString::fromLocal8Bit(folder));
        EXPECT_TRUE(window.grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name)));
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string image_;
    static inline std::vector<Expected>* expected_ = nullptr;
    static inline Bytes* avi_ = nullptr; // the whole AVI, of which the image keeps the start
    static inline std::size_t avi_kept_ = 0;
};

TEST_F(ReassembledItems, TableDetailsAndPaneThumbnailTellThePieces) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    w.resize(1280, 800);
    scan(f);
    auto* fragments = w.findChild<QLabel*>(QStringLiteral("lbl_det_fragments"));
    ASSERT_NE(fragments, nullptr);

    for (std::size_t i = 0; i < expected_->size(); ++i) {
        const Expected& e = (*expected_)[i];
        SCOPED_TRACE(e.ext);
        const int row = static_cast<int>(i);
        const QModelIndex status = ui.tree->model()->index(row, ItemTableModel::COLUMN_COUNT - 1);
        EXPECT_EQ(status.data().toString().toStdString(), e.status);
        const CarvedItemRecord item = w.carved_items().row_record(i);
        EXPECT_EQ(item.ext, e.ext);
        EXPECT_EQ(item.offset_dec, e.offset);
        EXPECT_EQ(std::max<std::size_t>(1, item.runs.size()), e.pieces);

        ui.tree->selectRow(row);
        // The size line keeps its own text; the number of pieces is told beside the id and
        // the format, only for an item in more than one.
        EXPECT_EQ(ui.lbl_det_size->text().toStdString(), "Tamaño Reconstruido: " + item.size_str);
        EXPECT_EQ(fragments->isVisible(), e.pieces > 1);
        if (e.pieces > 1) {
            EXPECT_EQ(fragments->text().toStdString(), "Fragmentos: " + std::to_string(e.pieces));
            // Decoded from the pieces put back together: a frame, not the placeholder.
            ASSERT_TRUE(wait_until([&] {
                return ui.lbl_preview_status->text() ==
                       QString::fromUtf8("Estado: Previsualización obtenida correctamente");
            })) << ui.lbl_preview_status->text().toStdString();
            EXPECT_GT(colour_spread(ui.lbl_preview_img->pixmap().toImage()), 100);
        }
    }

    // A scan with header sizes (the default) finds the starts only: no pieces, no line.
    w.findChild<QAction*>("act_exact_sizes")->setChecked(false);
    ui.btn_start->click();
    ASSERT_TRUE(wait_for_box(f, QStringLiteral("Escaneo Completado"), 2));
    ASSERT_TRUE(wait_until([&] { return ui.tree->model()->rowCount() > 0; }));
    ui.tree->selectRow(0);
    EXPECT_TRUE(w.carved_items().row_record(0).runs.empty());
    EXPECT_FALSE(fragments->isVisible());
}

TEST_F(ReassembledItems, GridThumbnailsReadThePiecesAndRecoveryWritesEachFile) {
    WindowFixture f;
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    w.resize(1280, 800);
    scan(f);
    ui.tree->selectRow(0);
    ASSERT_TRUE(wait_until(
        [&] { return ui.lbl_preview_status->text().startsWith(QStringLiteral("Estado: ")); }));
    // As a user sees it, at the smallest size and at the default: no text cut; the statuses
    // whole in their column, which the table scrolls to where it stands past the view; the
    // size and the pieces in view, and at the default every detail line and the whole
    // thumbnail.
    auto* details_view = w.findChild<QScrollArea*>(QStringLiteral("details_scroll"));
    auto* fragments = w.findChild<QLabel*>(QStringLiteral("lbl_det_fragments"));
    ASSERT_NE(details_view, nullptr);
    ASSERT_NE(fragments, nullptr);
    const auto in_view = [&](QLabel* label) {
        const QRect shown(details_view->viewport()->mapTo(&w, QPoint(0, 0)),
                          details_view->viewport()->size());
        return label->isVisible() &&
               shown.contains(QRect(label->mapTo(&w, QPoint(0, 0)), label->size()));
    };
    for (const QSize size : {QSize(1024, 700), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        w.resize(size);
        spin(300ms);
        save_shot(w,
                  size.width() == 1024 ? "reassembled-1024x700.png" : "reassembled-1280x800.png");
        ASSERT_EQ(w.size(), size);
        for (QWidget* widget : w.findChildren<QWidget*>()) {
            if (widget->isVisible()) {
                EXPECT_EQ(cut_text(widget), "") << widget->objectName().toStdString();
            }
        }
        QHeaderView* header = ui.tree->horizontalHeader();
        const int status_column = ItemTableModel::COLUMN_COUNT - 1;
        for (int row = 0; row < ui.tree->model()->rowCount(); ++row) {
            const QString text = ui.tree->model()->index(row, status_column).data().toString();
            EXPECT_GE(header->sectionSize(status_column),
                      QFontMetrics(ui.tree->font()).horizontalAdvance(text) + 6)
                << text.toStdString();
        }
        EXPECT_EQ(ui.tree->horizontalScrollBar()->maximum(),
                  std::max(0, header->length() - ui.tree->viewport()->width()));
        EXPECT_TRUE(in_view(ui.lbl_det_size));
        EXPECT_TRUE(in_view(fragments));
        if (size.width() == 1280) {
            for (QLabel* line :
                 {ui.lbl_det_id, ui.lbl_det_format, ui.lbl_det_offset, ui.lbl_det_confidence})
                EXPECT_TRUE(in_view(line)) << line->objectName().toStdString();
            EXPECT_EQ(ui.lbl_preview_img->pixmap().deviceIndependentSize().toSize(),
                      QSize(340, 220));
        }
    }

    // The grid asks for each item read through its runs, and its reassembled items show frames.
    auto* grid = w.findChild<ThumbnailGrid*>(QStringLiteral("thumbnail_grid"));
    ASSERT_NE(grid, nullptr);
    QTest::mouseClick(w.findChild<QPushButton*>("btn_view_grid"), Qt::LeftButton);
    const auto thumbnail = [&](std::size_t i) {
        const CarvedItemRecord r = w.carved_items().row_record(i);
        return grid->loader().find(
            ThumbnailRequest{r.source, r.offset_dec, r.ext, SizeMode::exact, r.id, r.runs}.key());
    };
    ASSERT_TRUE(wait_until([&] { return thumbnail(0) && thumbnail(1) && thumbnail(2); }, 120s));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_GT(colour_spread(*thumbnail(i)), 100) << (*expected_)[i].ext;
    spin(300ms);
    save_shot(w, "reassembled-thumbnails-1280x800.png");
    w.resize(1024, 700);
    spin(300ms);
    save_shot(w, "reassembled-thumbnails-1024x700.png");
    QTest::mouseClick(w.findChild<QPushButton*>("btn_view_list"), Qt::LeftButton);

    // Every item recovered: the reassembled and the whole ones byte for byte, the truncated one
    // as far as it verified, which is where the AVI's own bytes stop.
    TempDir out;
    f.prompts.folder = QString::fromStdString(out.path().string());
    ui.tree->selectAll();
    ui.btn_recover->click();
    for (std::size_t i = 0; i < expected_->size(); ++i) {
        const Expected& e = (*expected_)[i];
        SCOPED_TRACE(e.ext);
        const CarvedItemRecord item = w.carved_items().row_record(i);
        const Bytes written = read_file(out_path(out.path(), item).string());
        if (e.status == "Truncado") {
            // The last chunk that verified may reach past the cut: its header stood before it.
            EXPECT_EQ(written.size(), item.size_bytes);
            ASSERT_LT(written.size(), avi_->size());
            const std::size_t own = std::min<std::size_t>(written.size(), avi_kept_);
            EXPECT_GT(own, avi_kept_ / 2);
            EXPECT_TRUE(
                std::equal(written.begin(), written.begin() + std::ptrdiff_t(own), avi_->begin()));
        } else {
            EXPECT_EQ(written.size(), e.bytes.size());
            EXPECT_TRUE(written == e.bytes);
        }
    }
    close_popups();
}

} // namespace
} // namespace reelsift::test
