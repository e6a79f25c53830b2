/*
 * Chooses a video's unit chain by its extension, matched exactly, dot and lower case included. The
 * result is also null when the format's own function rejects the header, as mpeg_ts_chain does
 * without its three sync bytes.
 */
#include "carver/formats/unit_chain.h"

namespace reelsift {

std::unique_ptr<UnitChain> start_unit_chain(std::string_view ext, RunView& view,
                                            const WalkResult& walk) {
    // A walk that found no end gives no chain, whatever the extension.
    if (walk.end == WalkResult::End::none)
        return nullptr;
    if (ext == ".ts")
        return mpeg_ts_chain(view, walk);
    if (ext == ".mkv")
        return matroska_chain(view, walk);
    if (ext == ".flv")
        return flv_chain(view, walk);
    if (ext == ".avi")
        return avi_chain(view, walk);
    if (ext == ".wmv")
        return asf_chain(view, walk);
    if (ext == ".mpg")
        return mpeg_ps_chain(view, walk);
    if (ext == ".mp4" || ext == ".mov" || ext == ".3gp")
        return mp4_chain(view, walk);
    return nullptr;
}

bool has_unit_chain(std::string_view ext) {
    for (const char* key : {".ts", ".mkv", ".flv", ".avi", ".mpg", ".mp4", ".mov", ".3gp"})
        if (ext == key)
            return true;
    return false;
}

} // namespace reelsift
