// What the window's recovery tests share: the application, the dialogs the recovery leaves,
// and a fixture with a source image and an output folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

#include "carver/recovery/recovery_copy.h"
#include "main_window.h"
#include "recording_prompts.h"
#include "results_table.h"
#include "test_support.h"

namespace reelsift::test {

// Feeds records to the window, finds the dialogs a recovery opens and cuts out the bytes a
// recovered file is compared with. Dialogs are found by object name among the top-level widgets of
// a QApplication that must already exist, since application() creates none. The fixture prepares
// image and output folder before a test and closes leftover popups after it.
inline QApplication& application() {
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

const QString kFolderTitle =
    QStringLiteral("Seleccionar Carpeta de Destino para Guardar Videos Recuperados");

// The visibility check lets close_popups() end: a closed popup stays among the top-level widgets
// until it is deleted.
inline QDialog* visible_popup() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("success_popup") && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

// A hidden window counts too, so this turns false only once the window is deleted.
inline bool progress_window_left() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("recovery_progress"))
            return true;
    return false;
}

inline void close_popups() {
    while (QDialog* d = visible_popup())
        d->close();
    // Deletions put off with deleteLater() are carried out here, without waiting for an event
    // loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Clamps both ends to the buffer: of 10 bytes, from 8 and n 5 give the last 2, and from 12 gives
// none.
inline test::Bytes slice(const test::Bytes& b, std::uint64_t from, std::uint64_t n) {
    from = std::min<std::uint64_t>(from, b.size());
    n = std::min<std::uint64_t>(n, b.size() - from);
    return test::Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(from + n));
}

// Posts `records` to the window's queue as a scan would and lets the pump show them; returns
// how many rows the table holds once they are all there (or after five seconds).
inline int post_and_show(MainAppGUI& window, ResultsTable& tree,
                         const std::vector<CarvedItemRecord>& records) {
    for (const CarvedItemRecord& r : records)
        window.message_queue().put(WorkerMessage::carved_item(r));
    QElapsedTimer waited;
    waited.start();
    // Compares with the whole table, so rows from an earlier call count towards the new records.
    while (tree.model()->rowCount() < static_cast<int>(records.size()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return tree.model()->rowCount();
}

inline std::filesystem::path out_path(const std::filesystem::path& dir, const CarvedItemRecord& r) {
    return dir / recovered_file_name(r);
}

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // 3150049 bytes, so the image does not end on a whole MiB.
        source = pattern_bytes(3 * 1048576 + 4321);
        test::write_file(dir.file("src.img"), source);
        out_dir = dir.path() / "out";
        std::filesystem::create_directory(out_dir);
        prompts.folder = QString::fromStdString(out_dir.string());
        window = std::make_unique<QWidget>();
        window->show();
    }
    void TearDown() override { close_popups(); }

    // Counts the direct entries of out_dir, subfolders included, without descending into them.
    std::size_t files_in_out_dir() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(out_dir),
                                                      std::filesystem::directory_iterator()));
    }

    TempDir dir;
    test::Bytes source;
    std::filesystem::path out_dir;
    RecordingPrompts prompts;
    std::unique_ptr<QWidget> window;
};

} // namespace reelsift::test
