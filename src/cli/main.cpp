#include <iostream>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli.h"
#include "platform/platform.h"

namespace {

// A scan hands its found items from thread to thread in batches of about a megabyte, hundreds
// of them a second on a dense image. With the C library's defaults each freed batch goes back
// to the system, and the next one is faulted in again page by page (and every core's address
// translations flushed on the way): the heap keeps blocks of up to 4 MiB, and 64 MiB of free
// room before it gives memory back, instead.
void keep_batches_in_the_heap() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace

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
            keep_batches_in_the_heap();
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
