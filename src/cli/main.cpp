#include <iostream>

#include "carver/platform/memory.h"
#include "carver/platform/process.h"
#include "cli.h"

int main(int argc, char** argv) {
    using namespace reelsift::cli;
    std::vector<std::string> words = reelsift::platform::command_line_arguments(argc, argv);
    int status = 2;
    try {
        if (words.empty())
            throw UsageError{"no command given"};
        const std::string command = words.front();
        words.erase(words.begin());
        // These stop in order on SIGINT and SIGTERM and report what they did.
        if (command == "scan" || command == "recover" || command == "thumbnail")
            reelsift::platform::catch_stop_signals();
        if (command == "scan" || command == "recover")
            reelsift::platform::keep_batches_in_the_heap();
        if (command == "scan")
            status = run_scan(words);
        else if (command == "recover")
            status = run_recover(words);
        else if (command == "demo")
            status = run_demo(words);
        else if (command == "verify")
            status = run_verify(words);
        else if (command == "merge")
            status = run_merge(words);
        else if (command == "thumbnail")
            status = run_thumbnail(words);
        else if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kUsage;
            status = 0;
        } else
            throw UsageError{"unknown command '" + command + "'"};
    } catch (const UsageError& e) {
        std::cerr << "reelsift-cli: " << e.message << "\n\n" << kUsage;
        status = 2;
    } catch (const std::exception& e) {
        std::cerr << "reelsift-cli: " << e.what() << '\n';
        status = 1;
    }
    // Output that could not be written (a full disk, a closed terminal) is a failure, not a
    // success: a script that keeps the table or the JSON lines must not take a cut file for
    // a whole one.
    if (!std::cout.flush()) {
        std::cerr << "reelsift-cli: no se pudo escribir en la salida estándar\n";
        if (status == 0)
            status = 1;
    }
    // A scan worker may still be finishing its last lines: leave without waiting for it.
    reelsift::platform::exit_now(status);
}
