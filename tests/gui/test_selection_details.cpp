// The details pane with the real previewer: an ffmpeg-made clip inside an image gives a
// thumbnail; a header without a video gives the placeholder. And the recover button's checks.
#include <gtest/gtest.h>

#include <filesystem>

#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "clips.h"
#include "demo_generator.h"
#include "gui_test_support.h"
#include "item_table_model.h"
#include "previewer/preview_record.h"
#include "results_table.h"
#include "test_support.h"

namespace reelsift::test {
namespace {

using namespace std::chrono_literals;

const char* const kLoading = "Cargando previsualización por miniaturas...";
const char* const kObtained = "Estado: Previsualización obtenida correctamente";
const char* const kUnavailable =
    "Estado: Previsualización No Disponible (Video Fragmentado o Sin Cabecera Completa)";

class SelectionDetails : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        demo_ = dir_->file("demo.img");
        DemoDiskGenerator::create_sample_disk_image(demo_);
        if (!ffmpeg_available())
            return;
        // The clip at 1 MiB inside 0x90 filler, 1 MiB of filler after it.
        const Bytes clip = make_clip(dir_->file("clip.mp4"),
                                     testsrc(320, 240, 2) + " -c:v mpeg4 -movflags +faststart");
        clip_image_ = embed(dir_->file("clip.img"), clip, 1 << 20, 1 << 20, 0x90);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (clip_image_.empty())
            GTEST_SKIP() << "ffmpeg is not on PATH: no clip to preview";
    }

    void scan(const std::string& path) {
        choose_image(f, path);
        const int boxes = f.prompts.count_titled("Escaneo Completado");
        f.ui.btn_start->click();
        ASSERT_TRUE(wait_for_box(f, "Escaneo Completado", boxes + 1));
    }
    QString status() const { return f.ui.lbl_preview_status->text(); }
    bool wait_status(const char* text) {
        return wait_until([&] { return status() == text; }, 60s);
    }

    static TempDir* dir_;
    static std::string demo_;
    static std::string clip_image_;
    WindowFixture f{false};
};
TempDir* SelectionDetails::dir_ = nullptr;
std::string SelectionDetails::demo_;
std::string SelectionDetails::clip_image_;

TEST_F(SelectionDetails, ARowShowsItsDetailsAtOnceAndItsThumbnailShortlyAfter) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    scan(clip_image_);
    // The clip's own start (its "ftyp" box) is the item at 1 MiB.
    int row = -1;
    for (int i = 0; i < ui.tree->model()->rowCount(); ++i)
        if (w.carved_items().at(ui.tree_model->id_at(i)).offset_dec == 1048576u)
            row = i;
    ASSERT_GE(row, 0);
    const CarvedItemRecord r = w.carved_items().at(ui.tree_model->id_at(row));
    const QString id_text = QString("ID Ítem: #%1").arg(r.id);

    ui.tree->selectRow(row);
    EXPECT_EQ(ui.lbl_det_id->text(), id_text);
    EXPECT_EQ(ui.lbl_det_format->text(), "Formato / Extensión: .MP4");
    EXPECT_EQ(ui.lbl_det_offset->text(), "Offset Sector: 0x0000100000 (1,048,576 bytes)");
    EXPECT_EQ(ui.lbl_det_size->text(),
              "Tamaño Reconstruido: " + QString::fromStdString(r.size_str));
    EXPECT_EQ(ui.lbl_det_confidence->text(),
              "Estado de Integridad: Alta (Cabecera y Formato Válidos)");
    EXPECT_EQ(status(), kLoading);
    EXPECT_EQ(text_colour(ui.lbl_preview_status).name().toUpper(), "#FAB387");
    EXPECT_FALSE(ui.lbl_preview_img->text().isEmpty()); // the hint until the result comes

    ASSERT_TRUE(wait_status(kObtained)) << status().toStdString();
    EXPECT_EQ(text_colour(ui.lbl_preview_status).name().toUpper(), "#A6E3A1");
    EXPECT_EQ(w.preview_image().size(), QSize(340, 220));
    EXPECT_TRUE(ui.lbl_preview_img->text().isEmpty());
    ASSERT_FALSE(ui.lbl_preview_img->pixmap().isNull());
    // The test pattern is colourful: the middle of the thumbnail is not the letterbox black.
    const QImage shown = w.preview_image().toImage();
    EXPECT_NE(shown.pixelColor(170, 110), QColor(Qt::black));

    // Deselecting leaves everything as it was, and asks for no thumbnail: a request would show
    // the loading text at once.
    ui.tree->clearSelection();
    EXPECT_EQ(ui.lbl_det_id->text(), id_text);
    EXPECT_EQ(status(), kObtained);
    EXPECT_FALSE(w.preview_image().isNull());
}

TEST_F(SelectionDetails, PlaceholderInRedTopmostRowAndLateResultsStillShown) {
    MainAppGUI& w = *f.window;
    const WindowWidgets& ui = f.ui;
    scan(demo_);
    ASSERT_EQ(ui.tree->model()->rowCount(), 14);

    // Rows 7 and 3 (ids 8 and 4) selected: the topmost, id 4, is shown.
    auto* selection = ui.tree->selectionModel();
    selection->select(ui.tree->model()->index(7, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #8");
    selection->select(ui.tree->model()->index(3, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #4");
    EXPECT_EQ(ui.lbl_det_format->text(), "Formato / Extensión: .MKV");
    EXPECT_EQ(ui.lbl_det_offset->text(), "Offset Sector: 0x0000500000 (5,242,880 bytes)");
    EXPECT_EQ(ui.lbl_det_size->text(), "Tamaño Reconstruido: 15.00 MB (15,728,640 B)");
    ASSERT_TRUE(wait_status(kUnavailable)) << status().toStdString();
    EXPECT_EQ(text_colour(ui.lbl_preview_status).name().toUpper(), "#F38BA8");
    EXPECT_EQ(w.preview_image().size(), QSize(340, 220));

    // A result for an item of an older request (or scan) is still shown when it comes.
    PreviewRecord late;
    late.item_id = 99;
    late.success = true;
    late.image = RgbImage(340, 220, 10, 200, 30);
    late.message = "Previsualización obtenida correctamente";
    w.message_queue().put(preview_ready_message(late));
    ASSERT_TRUE(wait_status(kObtained));
    EXPECT_EQ(w.preview_image().toImage().pixelColor(5, 5), QColor(10, 200, 30));
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #4");

    // A new scan keeps the pane as it is.
    ui.btn_start->click();
    EXPECT_EQ(ui.lbl_det_id->text(), "ID Ítem: #4");
    EXPECT_EQ(status(), kObtained);
    ASSERT_TRUE(wait_for_box(f, "Escaneo Completado", 2));
}

TEST_F(SelectionDetails, RecoverNeedsASelectionThenAsksForTheFolder) {
    const WindowWidgets& ui = f.ui;
    ui.btn_recover->click();
    ASSERT_EQ(f.prompts.boxes().size(), 1u);
    EXPECT_EQ(f.prompts.boxes()[0].kind, "warning");
    EXPECT_EQ(f.prompts.boxes()[0].title, "Selección Requerida");
    EXPECT_EQ(f.prompts.boxes()[0].text,
              "Por favor selecciona uno o más archivos de video de la lista para recuperar.");

    scan(demo_);
    ui.tree->selectRow(4);
    const std::size_t records = f.prompts.records.size();
    ui.btn_recover->click(); // the folder dialog, cancelled
    ASSERT_GT(f.prompts.records.size(), records);
    EXPECT_EQ(f.prompts.records[records].kind, "choose_folder");
}

} // namespace
} // namespace reelsift::test
