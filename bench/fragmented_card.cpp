// Lays fragmented videos into an existing image (a card of random bytes): clips of every
// container in pieces on a 32 KiB grid, by four layouts (gaps of noise twice, two recordings
// alternating, the index after the data), each layout's group written at its own place, spread
// over the image. Prints each video's name, first byte and pieces.
//   bench_fragmented_card IMAGE CLIPDIR
#include <cstdio>
#include <fstream>
#include <string>

#include "fragments.h"

using namespace reelsift;
using namespace reelsift::test;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_fragmented_card IMAGE CLIPDIR\n");
        return 2;
    }
    const std::string image = argv[1];
    const std::vector<Clip> clips = container_clips(argv[2]);
    std::fstream out(image, std::ios::in | std::ios::out | std::ios::binary);
    out.seekg(0, std::ios::end);
    const std::uint64_t size = static_cast<std::uint64_t>(out.tellg());
    struct Group {
        Layout layout;
        std::uint32_t seed;
    };
    const Group groups[] = {
        {Layout::gaps, 1}, {Layout::alternating, 2}, {Layout::index_after, 3}, {Layout::gaps, 4}};
    const std::uint64_t stride = size / std::size(groups);
    std::uint64_t videos = 0;
    for (std::size_t g = 0; g < std::size(groups); ++g) {
        const FragmentedImage laid = lay_out(groups[g].layout, clips, 32768, groups[g].seed);
        // Each group at a cluster boundary in the middle of its share of the image.
        const std::uint64_t at = (g * stride + stride / 2) / 32768 * 32768;
        if (at + laid.image.size() > size) {
            std::fprintf(stderr, "the image is too small\n");
            return 1;
        }
        out.seekp(static_cast<std::streamoff>(at));
        out.write(reinterpret_cast<const char*>(laid.image.data()),
                  static_cast<std::streamsize>(laid.image.size()));
        for (const PlacedVideo& video : laid.videos) {
            std::printf("%-5s %-12s %12llu %zu pieces\n", video.name.c_str(),
                        layout_name(groups[g].layout),
                        static_cast<unsigned long long>(at + video.start()), video.runs.size());
            ++videos;
        }
    }
    std::printf("%llu videos\n", static_cast<unsigned long long>(videos));
    return out.good() ? 0 : 1;
}
