// The window's recovery when a copy fails part-way: an output name taken by a planted link,
// and a file size limit, which only POSIX systems offer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include "child_process.h"
#include "gui_test_support.h"
#include "main_window.h"
#include "recovery.h"
#include "recovery_test_support.h"
#include "results_table.h"

using namespace reelsift;
using namespace reelsift::test;

// The second of three items fails: the first file stays complete, the second keeps what was
// written, the third is not attempted, and only the error box is shown.
TEST_F(Recovery, AFailureStopsTheRestAndKeepsEveryFile) {
    const std::string src = dir.file("src.img");
    const std::string gone = dir.file("gone.img");
    test::write_file(gone, source);

    const std::string victim = dir.file("victim.txt");
    test::write_file(victim, test::filled(100, 7));
    const CarvedItemRecord first = record_at(src, 1, 100, 1048576 + 100);
    const CarvedItemRecord third = record_at(src, 3, 0, 1000);
    struct Case {
        const char* name;
        CarvedItemRecord second;
        std::function<void()> arrange; // after the scan, before the recovery
        std::string detail;            // in the failure's own description
        std::uint64_t file_size_limit = 0;
        std::uint64_t partial = 0; // bytes the second file keeps, when it is a file
    };
    const CarvedItemRecord second = record_at(src, 2, 0, 3 * 1048576);
    const CarvedItemRecord second_gone = record_at(gone, 2, 0, 10);
    const Case cases[] = {
        {"the output name is a folder", second,
         [&] { std::filesystem::create_directory(out_path(out_dir, second)); }, "Is a directory"},
        {"a link planted under the output name", second,
         [&] { std::filesystem::create_symlink(victim, out_path(out_dir, second)); },
         "existe y no es un archivo regular"},
        {"the source image was deleted", second_gone, [&] { std::filesystem::remove(gone); },
         "No such file or directory"},
        {"a write fails part-way", second, [] {}, "File too large", 2 * 1048576 + 512,
         2 * 1048576 + 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out_dir);
        std::filesystem::create_directory(out_dir);
        prompts.records.clear();
        c.arrange();
        {
            std::unique_ptr<reelsift::test::FileSizeLimit> limit;
            if (c.file_size_limit)
                limit = std::make_unique<reelsift::test::FileSizeLimit>(c.file_size_limit);
            recover_items(window.get(), prompts, {first, c.second, third});
        }

        ASSERT_EQ(prompts.kinds(), (std::vector<QString>{"choose_folder", "error"}));
        EXPECT_EQ(prompts.records[1].title, QStringLiteral("Error durante la recuperación"));
        EXPECT_TRUE(prompts.records[1].text.startsWith(
            QStringLiteral("Ocurrió una falla al escribir en disco: ")))
            << prompts.records[1].text.toStdString();
        EXPECT_TRUE(prompts.records[1].text.contains(QString::fromStdString(c.detail)))
            << prompts.records[1].text.toStdString();
        EXPECT_EQ(visible_popup(), nullptr);
        EXPECT_FALSE(progress_window_left());

        EXPECT_EQ(test::read_file(out_path(out_dir, first).string()),
                  slice(source, first.offset_dec, first.size_bytes));
        EXPECT_FALSE(std::filesystem::exists(out_path(out_dir, third)));
        EXPECT_EQ(test::read_file(victim), test::filled(100, 7));
        if (c.partial) {
            // The file being written keeps its bytes as ".part", and the box names it.
            const auto partial = partial_file_path(out_path(out_dir, c.second));
            EXPECT_EQ(test::read_file(partial.string()), slice(source, 0, c.partial));
            EXPECT_FALSE(std::filesystem::exists(out_path(out_dir, c.second)));
            EXPECT_TRUE(prompts.records[1].text.endsWith(
                QStringLiteral("\nEl archivo incompleto se conservó como: ") +
                QString::fromStdString(partial.string())))
                << prompts.records[1].text.toStdString();
        }
    }
}

// A card made with mtools, clips written into the holes of deleted photos and deleted too.
// With "Solo espacio libre" ticked the window finds each clip whole, shows the name its
// deleted entry kept, and recovers it byte for byte under that name.
TEST_F(Recovery, FreeSpaceScanShowsAndRecoversEachClipUnderItsName) {
    const std::string card = dir.file("card.img");
    const auto made = test::run_program({MAKE_IMAGE, "fat32", "mbr", card, dir.file("manifest")});
    ASSERT_EQ(made.status, 0) << made.err;
    MainAppGUI main(prompts);
    main.show();
    QAction* free_space = main.findChild<QAction*>("act_free_space");
    ASSERT_NE(free_space, nullptr);
    EXPECT_EQ(free_space->text(), QString::fromUtf8("Solo espacio libre (sistema de archivos)"));
    free_space->setChecked(true);
    main.findChild<QAction*>("act_exact_sizes")->setChecked(true);
    prompts.open_file_answers.push_back(QString::fromStdString(card));
    main.findChild<QPushButton*>("btn_load_image")->click();
    main.findChild<QPushButton*>("btn_start")->click();
    EXPECT_FALSE(free_space->isEnabled());
    ASSERT_TRUE(wait_until([&] { return prompts.count_titled("Escaneo Completado") == 1; }));
    EXPECT_TRUE(free_space->isEnabled());
    auto* tree = dynamic_cast<ResultsTable*>(main.findChild<QAbstractItemView*>("tree"));
    ASSERT_TRUE(wait_until([&] { return tree->model()->rowCount() > 0; }));

    // Only the clips are named; the first is shown with its name and time.
    QLabel* name = main.findChild<QLabel*>("lbl_det_name");
    ASSERT_NE(name, nullptr);
    tree->selectRow(0);
    const CarvedItemRecord first = main.carved_items().at(1);
    ASSERT_EQ(first.name, "_ID_0001.mp4");
    EXPECT_TRUE(name->isVisible());
    EXPECT_TRUE(
        name->text().startsWith(QString::fromUtf8("Nombre original: _ID_0001.mp4 (modificado el ")))
        << name->text().toStdString();

    // Its thumbnail is read through its runs: the clip lies in two holes.
    EXPECT_GT(first.runs.size(), 1u);
    QLabel* preview = main.findChild<QLabel*>("lbl_preview_status");
    EXPECT_TRUE(wait_until([&] {
        return preview->text() ==
               QString::fromUtf8("Estado: Previsualización obtenida correctamente");
    })) << preview->text().toStdString();

    tree->selectAll();
    main.findChild<QPushButton*>("btn_recover")->click();
    std::size_t clips = 0;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(main.carved_items().size()); ++id) {
        const CarvedItemRecord item = main.carved_items().at(id);
        if (item.name.empty())
            continue;
        ++clips;
        const auto original = dir.path() / "originals" / ("V" + item.name.substr(1));
        EXPECT_EQ(test::read_file(out_path(out_dir, item).string()),
                  test::read_file(original.string()))
            << item.name;
        EXPECT_EQ(out_path(out_dir, item).filename().string(),
                  "recuperado_video_" + std::to_string(id) + "_" + item.offset_hex + "_" +
                      item.name);
    }
    EXPECT_EQ(clips, 4u);
}
