#include "startup.h"

#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "application.h"
#include "carver/platform/memory.h"
#include "carver/platform/process.h"
#include "main_window.h"
#include "qt_prompts.h"

namespace reelsift {

void ensure_admin(int argc, char** argv) {
    if constexpr (!platform::kIsWindows)
        return;
    std::intptr_t result = 0;
    try {
        if (platform::is_user_admin())
            return;
        // Quoted so that the elevated instance splits the command line back into exactly
        // these arguments, quotes and backslashes included.
        const std::vector<std::string> args = platform::command_line_arguments(argc, argv);
        result = platform::shell_execute_runas(platform::own_executable_path(),
                                               platform::quote_windows_command_line(args));
    } catch (...) {
        return; // no elevation: go on without administrator rights
    }
    if (result > 32)
        platform::exit_now(0);
}

void show_fatal_error(Prompts* prompts, std::exception_ptr failure) {
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("error desconocido");
    }
    if (qApp) {
        try {
            QtPrompts fallback;
            Prompts& box = prompts ? *prompts : fallback;
            box.error(nullptr, QStringLiteral("Error Inesperado"),
                      QStringLiteral("Error crítico no controlado:\n\n") + message);
        } catch (...) {
            // The box itself failed; the report below still goes out.
        }
    }
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        report_current_exception("reelsift: unhandled exception");
    }
}

void run_reelsift(int argc, char** argv, const StartupHooks& hooks) {
    ensure_admin(argc, argv);

    std::unique_ptr<Prompts> prompts;
    try {
        // Neither the application nor the window is ever destroyed: the process ends with
        // exit_now below while scan and preview workers may still be running.
        platform::keep_batches_in_the_heap(); // the window scans as the command line does
        auto* app = new ReelsiftApplication(argc, argv);
        // SIGINT and SIGTERM end the loop like the window's close button, so the process
        // leaves through exit_now, which removes the preview copies still on disk.
        platform::catch_stop_signals();
        auto* stop_watch = new QTimer(app);
        QObject::connect(stop_watch, &QTimer::timeout, app, [app] {
            if (platform::stop_signal() != 0)
                app->quit();
        });
        stop_watch->start(200);
        prompts = hooks.make_prompts ? hooks.make_prompts() : std::make_unique<QtPrompts>();
        auto* window = new MainAppGUI(*prompts);
        try {
            window->setWindowIconText(QStringLiteral("Reelsift Pro"));
        } catch (...) {
        }
        window->show();
        if (hooks.window_ready)
            hooks.window_ready(*window);
        app->exec();
    } catch (...) {
        show_fatal_error(prompts.get(), std::current_exception());
        platform::exit_now(1);
    }
    const int signal = platform::stop_signal();
    platform::exit_now(signal != 0 ? platform::stop_signal_exit_status(signal) : 0);
}

} // namespace reelsift
