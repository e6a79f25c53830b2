// reelsift-cli without the previewer linked in: loading Qt and OpenCV costs a scan more start-up
// time and memory than it spends on a large image. The thumbnail command hands over to
// reelsift-thumbnail, built beside this program from the same sources with the previewer,
// which replaces this process with the same arguments.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "carver/platform/process.h"
#include "cli.h"

namespace reelsift::cli {

// The arguments were checked here already; the helper parses the same words again.
int run_thumbnail(const ThumbnailCommand&, const std::vector<std::string>& words) {
    const std::string self = platform::own_executable_path();
    const std::string helper =
        (std::filesystem::path(self).parent_path() / "reelsift-thumbnail").string();
    std::vector<std::string> args{helper, "thumbnail"};
    args.insert(args.end(), words.begin(), words.end());
    std::cout.flush();
    std::fflush(nullptr);
    const std::error_code failure = platform::replace_process(args);
    std::cerr << "reelsift-cli: cannot start " << helper << ": " << failure.message() << '\n';
    return 1;
}

} // namespace reelsift::cli
