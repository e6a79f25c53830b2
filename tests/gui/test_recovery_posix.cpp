// The window's recovery when a copy fails part-way: an output name taken by a planted link,
// and a file size limit, which only POSIX systems offer.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "recovery.h"
#include "recovery_test_support.h"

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
