#include <iostream>

#include "carver/platform/memory.h"
#include "carver/platform/process.h"
#include "cli.h"

int main(int argc, char** argv) {
    int status = 1;
    try {
        status =
            reelsift::cli::run_command_line(reelsift::platform::command_line_arguments(argc, argv));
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
