// The window's recovery of one item covering the whole of IMAGE (offset 0, its size), progress
// window included, RUNS times (default 3) into OUTDIR after reading the image once to warm the
// page cache; prints MB/s per run (1 MB = 1,048,576 bytes). Compare with bench_recovery, which
// times the bare copy and cp/dd on the same bytes. Runs on the offscreen platform.
//   bench_recovery_window IMAGE OUTDIR [RUNS]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QWidget>

// The window and the copy core both name their header recovery.h.
#include "carver/io/sector_reader.h"
#include "carver/model/item_records.h"
#include "carver/recovery/recovery_copy.h"
#include "recording_prompts.h"
#include "recovery.h"

using namespace reelsift;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTDIR [RUNS]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string image = argv[1];
    const std::filesystem::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    int qt_argc = 1;
    QApplication app(qt_argc, argv);

    const std::uint64_t size = std::filesystem::file_size(image);
    const std::vector<CarvedItemRecord> work = {
        CarvedVideoItem(1, ".mp4", 0, size, image).to_dict()};
    const std::filesystem::path out = out_dir / recovered_file_name(work[0]);
    {
        SectorAlignedReader reader(image);
        std::vector<std::uint8_t> chunk(kRecoveryBlock);
        while (reader.read_into(chunk.data(), chunk.size()) > 0) {
        }
    }
    QWidget window;
    window.resize(1400, 900);
    window.show();
    // Answers the folder dialog with the output folder; reports a failure.
    test::RecordingPrompts prompts;
    prompts.folder = QString::fromStdString(out_dir.string());
    bool failed = false;
    prompts.on_prompt = [&failed](const test::PromptRecord& r) {
        if (r.kind != "error")
            return;
        std::fprintf(stderr, "%s: %s\n", qPrintable(r.title), qPrintable(r.text));
        failed = true;
    };
    std::printf("%s: %llu bytes in the page cache\n", image.c_str(),
                static_cast<unsigned long long>(size));
    for (int i = 1; i <= runs; ++i) {
        std::filesystem::remove(out); // emptying a 1 GiB file would be timed too
        const auto t0 = std::chrono::steady_clock::now();
        recover_items(&window, prompts, work);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (failed)
            return 1;
        std::printf("window recovery              run %d: %8.1f MB/s  (%.3f s)\n", i,
                    static_cast<double>(size) / 1048576.0 / s, s);
        std::fflush(stdout);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible())
                dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::filesystem::remove(out);
    return 0;
}
