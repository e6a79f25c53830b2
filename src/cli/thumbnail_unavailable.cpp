// Built when the previewer (Qt and OpenCV) is not part of this build, as in the Windows
// cross build of the engine.
#include <iostream>

#include "cli.h"

namespace reelsift::cli {

int run_thumbnail(const ThumbnailCommand&, const std::vector<std::string>&) {
    std::cerr << "reelsift-cli: this build has no thumbnail previewer\n";
    return 1;
}

} // namespace reelsift::cli
