// A small synthetic disk image: 0x90 filler with one header of six formats at fixed offsets,
// so a scan can be tried anywhere and its items are known in advance.
#pragma once

#include <string>

namespace reelsift {

class DemoDiskGenerator {
public:
    // Writes the image (size_mb MiB of filler, then the headers) and returns output_path.
    // Failures are thrown as std::system_error; a file opened so far is closed first.
    static std::string create_sample_disk_image(const std::string& output_path, int size_mb = 15);
};

} // namespace reelsift
