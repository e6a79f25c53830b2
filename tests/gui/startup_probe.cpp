// Goes through the program's own start-up and exit path on the offscreen platform.
//   startup_probe close-during-scan IMAGE   starts a scan of IMAGE with the start button and
//                                           closes the window while the scan runs
//   startup_probe fatal                     a failure leaves start-up: the fatal-error path
//   startup_probe quit                      prints the icon name, then "❌ Salir" ends the loop
// Boxes are printed on standard output as "BOX kind|title|text" instead of being shown.
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <QAbstractItemView>
#include <QAction>
#include <QPushButton>
#include <QTimer>

#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "main_window.h"
#include "recording_prompts.h"
#include "startup.h"

namespace {

using namespace reelsift;

// Records the prompts and prints each box on standard output; the file dialog is answered
// with `image` once.
std::unique_ptr<Prompts> printing_prompts(const QString& image) {
    auto prompts = std::make_unique<test::RecordingPrompts>();
    prompts->open_file_answers.push_back(image);
    prompts->on_prompt = [](const test::PromptRecord& r) {
        if (r.kind != "information" && r.kind != "warning" && r.kind != "error")
            return;
        std::printf("BOX %s|%s|%s\n", r.kind.toUtf8().constData(), r.title.toUtf8().constData(),
                    r.text.toUtf8().constData());
        std::fflush(stdout);
    };
    return prompts;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const QString image = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    StartupHooks hooks;
    hooks.make_prompts = [image] { return printing_prompts(image); };
    if (mode == "fatal") {
        hooks.window_ready = [](MainAppGUI&) {
            throw std::runtime_error("fallo de prueba al construir");
        };
    } else if (mode == "quit") {
        hooks.window_ready = [](MainAppGUI& window) {
            std::printf("ICON %s\n", window.windowIconText().toUtf8().constData());
            std::fflush(stdout);
            QTimer::singleShot(0, &window,
                               [&window] { window.findChild<QAction*>("act_quit")->trigger(); });
        };
    } else if (mode == "close-during-scan") {
        hooks.window_ready = [](MainAppGUI& window) {
            // Nothing is painted: painting spreads image work over Qt's own pool threads,
            // which ThreadSanitizer cannot follow; this program is about the exit path.
            window.setUpdatesEnabled(false);
            window._browse_image_file();
            QTimer::singleShot(0, &window,
                               [&window] { window.findChild<QPushButton*>("btn_start")->click(); });
            auto* watch = new QTimer(&window);
            QObject::connect(watch, &QTimer::timeout, &window, [&window, watch] {
                // Close once the first items are in the table and the worker is reading.
                if (window.findChild<QAbstractItemView*>("tree")->model()->rowCount() == 0)
                    return;
                watch->stop();
                std::fprintf(stderr, "closing with the scan %s\n",
                             window.engine().is_scanning() ? "running" : "already over");
                window.close();
            });
            watch->start(10);
            QTimer::singleShot(60000, [] { platform::exit_now(3); }); // never hang CTest
        };
    } else {
        return 2;
    }
    run_reelsift(argc, argv, hooks);
}
