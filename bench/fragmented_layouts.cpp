// What exact sizes make of fragmented videos: clips of every container laid out in pieces
// (gaps of noise, two recordings alternating, the index after the data, one cluster
// overwritten) on grids of 4 KiB, 32 KiB and 512 B (a bare image, any sector). For each layout
// and grid it scans the image with exact sizes and prints, per clip, the status of the item at
// the clip's first byte and whether that item's bytes are the clip ("=" whole and identical),
// then the items listed in all and how many of them are no clip at all. A second row follows
// each clip unit by unit from its first byte and prints the outcome, the pieces, and where the
// result is not the clip, the share of the clip it gives right from its start (in %).
//   bench_fragmented_layouts [CLIPDIR] [SEED]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "carver/scan/reassembly.h"
#include "carver/scan/size_estimation.h"
#include "fragments.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

// Y identical bytes, P a prefix of the clip, X anything else; then the status's first letter.
std::string cell(const CarvedItemRecord* item, const PlacedVideo& video, const Bytes& image) {
    if (!item)
        return "-";
    std::string text;
    const Bytes bytes = bytes_of_runs(image, {{item->offset_dec, item->size_bytes}});
    if (bytes == video.bytes)
        text = "=";
    else if (bytes.size() < video.bytes.size() &&
             std::equal(bytes.begin(), bytes.end(), video.bytes.begin()))
        text = "p";
    else
        text = "x";
    return text + item->status.substr(0, 1);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path clip_dir =
        argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "reelsift-bench-clips";
    const auto seed = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 1);
    const std::vector<Clip> clips = container_clips(clip_dir);
    std::printf("cells: status of the item at the clip's start (C Completo, T Truncado, "
                "R Reensamblado, D Detectado; - none); = identical, p a prefix, x other bytes\n");
    std::printf("%-26s", "layout/grid");
    for (const Clip& clip : clips)
        std::printf(" %7s", clip.name.c_str());
    std::printf(" %6s %6s %6s\n", "whole", "items", "stray");
    ScanOptions options;
    options.sizes = SizeMode::exact;
    for (const Layout layout :
         {Layout::gaps, Layout::alternating, Layout::index_after, Layout::overwritten}) {
        for (const std::size_t grid : {std::size_t(4096), std::size_t(32768), std::size_t(512)}) {
            const FragmentedImage laid = lay_out(layout, clips, grid, seed);
            TempDir dir;
            write_file(dir.file("card.img"), laid.image);
            const std::vector<CarvedItemRecord> items =
                scan(dir.file("card.img"), sorted_keys(), options).items();
            std::map<std::uint64_t, const CarvedItemRecord*> by_offset;
            for (const CarvedItemRecord& item : items)
                by_offset.emplace(item.offset_dec, &item);
            std::printf("%-14s %5zu B   ", layout_name(layout), grid);
            int whole = 0;
            for (const PlacedVideo& video : laid.videos) {
                const auto it = by_offset.find(video.start());
                const std::string c =
                    cell(it == by_offset.end() ? nullptr : it->second, video, laid.image);
                whole += c[0] == '=';
                std::printf(" %7s", c.c_str());
            }
            // Items that start inside no clip's pieces.
            int stray = 0;
            for (const CarvedItemRecord& item : items) {
                bool inside = false;
                for (const PlacedVideo& video : laid.videos)
                    for (const ByteRun& run : video.runs)
                        inside = inside || (item.offset_dec >= run.offset &&
                                            item.offset_dec < run.offset + run.length);
                stray += !inside;
            }
            std::printf(" %3d/%-2zu %6zu %6d\n", whole, laid.videos.size(), items.size(), stray);
            // Each clip followed unit by unit from its first byte, others' pieces unclaimed.
            SectorAlignedReader reader(dir.file("card.img"));
            WalkReader walker(reader, laid.image.size());
            ReassemblyBudget budget;
            std::printf("%-14s %5zu B f ", layout_name(layout), grid);
            int followed_whole = 0;
            std::vector<std::string> details;
            for (const PlacedVideo& video : laid.videos) {
                // A 192-byte packet's prefix comes before the sync byte the scan meets.
                const std::uint64_t hit = video.start() + (video.name == "m2ts" ? 4 : 0);
                const WalkResult walk = exact_extent(walker, hit, video.ext);
                const FollowedItem f = follow_item(
                    walker, video.ext, walk, [](std::uint64_t, std::uint64_t) { return false; },
                    ReassemblyLimits{}, budget);
                std::string c = "-";
                if (f.outcome != FollowedItem::Outcome::none) {
                    const Bytes bytes = bytes_of_runs(laid.image, f.runs);
                    c = followed_status(f).substr(0, 1);
                    if (f.runs.size() > 1)
                        c += std::to_string(f.runs.size());
                    if (bytes == video.bytes) {
                        c = "=" + c;
                    } else {
                        // How much of the clip came back right, from its start.
                        const auto n = std::min(bytes.size(), video.bytes.size());
                        const auto same =
                            std::mismatch(bytes.begin(), bytes.begin() + std::ptrdiff_t(n),
                                          video.bytes.begin())
                                .first -
                            bytes.begin();
                        c += ":" + std::to_string(100 * same / std::ptrdiff_t(video.bytes.size()));
                    }
                }
                followed_whole += c[0] == '=';
                if (std::getenv("FRAGMENTS_RUNS") && c[0] != '=' && c != "-") {
                    std::string text = video.name + " pieces:";
                    for (const ByteRun& r : video.runs)
                        text += " " + std::to_string(r.offset) + "+" + std::to_string(r.length);
                    text += " found:";
                    for (const ByteRun& r : f.runs)
                        text += " " + std::to_string(r.offset) + "+" + std::to_string(r.length);
                    details.push_back(text);
                }
                std::printf(" %7s", c.c_str());
            }
            std::printf(" %3d/%-2zu\n", followed_whole, laid.videos.size());
            for (const std::string& line : details)
                std::printf("    %s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
