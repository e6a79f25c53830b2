// reelsift-cli without the previewer linked in: loading Qt and OpenCV costs a scan more start-up
// time and memory than it spends on a large image. The thumbnail command hands over to
// reelsift-thumbnail, built beside this program from the same sources with the previewer,
// which replaces this process with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli.h"
#include "carver/platform/platform.h"

namespace reelsift::cli {

int run_thumbnail(const std::vector<std::string>& words) {
    const std::string self = platform::own_executable_path();
    const std::string helper =
        (std::filesystem::path(self).parent_path() / "reelsift-thumbnail").string();
    std::vector<std::string> args{helper, "thumbnail"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::cout.flush();
    std::fflush(nullptr);
    ::execv(helper.c_str(), argv.data());
    std::cerr << "reelsift-cli: cannot start " << helper << ": " << std::strerror(errno) << '\n';
    return 1;
}

} // namespace reelsift::cli
