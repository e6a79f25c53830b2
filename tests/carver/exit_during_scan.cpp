// Starts a scan of a large image and leaves the process while the worker is mid-scan, the way
// the window's program ends: flush and exit without waiting. Run by CTest, which checks the
// exit status (and, in sanitizer builds, that nothing was reported).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "carver/formats/registry.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/scan/engine.h"
#include "demo_generator.h"

int main(int argc, char** argv) {
    using namespace reelsift;
    // A name of its own, so that runs of the test in other builds at the same time never
    // write or remove this one's image.
    const std::filesystem::path image =
        argc > 1 ? platform::fs_path(argv[1])
                 : platform::create_temp_file(platform::temp_directory(), "_exit_during_scan.img",
                                              nullptr, 0);
    const std::string path = platform::utf8_of(image);
    DemoDiskGenerator::create_sample_disk_image(path, 256);
    auto queue = std::make_shared<MessageQueue>();
    auto* engine = new VideoCarverEngine(queue);
    engine->start_scan(path, video_signatures().sorted_keys());
    // Wait for the first item, so the worker is really reading.
    for (;;) {
        auto m = queue->get(std::chrono::milliseconds(5000));
        if (!m || m->kind == MessageKind::CARVED_ITEM)
            break;
    }
    platform::remove_temp_file(image); // the worker keeps its open handle
    delete engine;
    platform::exit_now(0);
}
