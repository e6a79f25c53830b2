// Recovery copy speed against cp and dd: recovers the whole of IMAGE as one item (offset 0,
// size = the image's size) into OUTDIR, and copies the same bytes with `cp` and with
// `dd bs=1M`, each RUNS times (default 3), after reading the image once to warm the page cache.
// Prints MB/s per run (1 MB = 1,048,576 bytes).
//   bench_recovery IMAGE OUTDIR [RUNS]
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "carver/io/sector_reader.h"
#include "carver/model/item_records.h"
#include "carver/recovery/recovery_copy.h"

extern char** environ;

using namespace reelsift;
using Clock = std::chrono::steady_clock;

namespace {

void warm(const std::string& path) {
    SectorAlignedReader reader(path);
    std::vector<std::uint8_t> chunk(kRecoveryBlock);
    while (reader.read_into(chunk.data(), chunk.size()) > 0) {
    }
}

// Runs a program with its arguments (no shell) and waits for it.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F> double seconds_of(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* what, int run_no, std::uint64_t bytes, double seconds) {
    std::printf("%-28s run %d: %8.1f MB/s  (%.3f s)\n", what, run_no,
                static_cast<double>(bytes) / 1048576.0 / seconds, seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s IMAGE OUTDIR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string image = argv[1];
    const std::filesystem::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::uint64_t size = std::filesystem::file_size(image);
    const CarvedItemRecord record = CarvedVideoItem(1, ".mp4", 0, size, image).to_dict();
    const std::filesystem::path out = out_dir / recovered_file_name(record);
    const std::string out_text = out.string();

    warm(image);
    std::printf("%s: %llu bytes in the page cache\n", image.c_str(),
                static_cast<unsigned long long>(size));
    for (int i = 1; i <= runs; ++i) {
        std::filesystem::remove(out);
        std::uint64_t written = 0;
        const double s = seconds_of([&] { written = copy_item_to_file(record, out); });
        if (written != size) {
            std::fprintf(stderr, "recovered %llu of %llu bytes\n",
                         static_cast<unsigned long long>(written),
                         static_cast<unsigned long long>(size));
            return 1;
        }
        report("recovery (1 MiB blocks)", i, size, s);

        std::filesystem::remove(out);
        const double c = seconds_of([&] { run({"cp", "--reflink=never", image, out_text}); });
        report("cp --reflink=never", i, size, c);

        std::filesystem::remove(out);
        const double d = seconds_of([&] {
            run({"dd", "if=" + image, "of=" + out_text, "bs=1M", "status=none"});
        });
        report("dd bs=1M", i, size, d);
    }
    std::filesystem::remove(out);
    return 0;
}
