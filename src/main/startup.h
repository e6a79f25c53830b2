// The program's start-up and exit path, shared by main() and the test programs.
#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace reelsift {

class MainAppGUI;
class Prompts;

// On Windows without administrator rights, starts this executable again elevated with the
// same arguments and ends this process with status 0 once the shell has started it. Returns
// otherwise (other systems, rights already held, elevation declined or failed).
void ensure_admin(int argc, char** argv);

// The last-resort report of a failure that left start-up or the event loop: an error box
// "Error Inesperado" (when a QApplication exists), then the failure on standard error.
void show_fatal_error(Prompts* prompts, std::exception_ptr failure);

struct StartupHooks {
    // Makes the window's prompts; Qt's message boxes and dialogs when empty.
    std::function<std::unique_ptr<Prompts>()> make_prompts;
    // Called once the window is shown, before the event loop starts.
    std::function<void(MainAppGUI&)> window_ready;
};

// Elevation, the application and the window, the event loop; then the process ends at once:
// status 0 when the loop returns (running workers are abandoned), 1 after a fatal failure.
[[noreturn]] void run_reelsift(int argc, char** argv, const StartupHooks& hooks = {});

} // namespace reelsift
