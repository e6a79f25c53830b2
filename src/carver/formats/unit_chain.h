// Checking a found video unit by unit: every packet, tag, chunk, element or sample that carries
// its bytes, in file order, through the file's runs. A unit that does not check out is where
// the file stops being what its header began: its end, where it was cut, or a fragmentation
// point after which its bytes go on elsewhere on the source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "carver/formats/format_unit.h"
#include "carver/io/run_view.h"

namespace reelsift {

class UnitChain {
public:
    enum class Step {
        verified, // the unit checked out; next() moved past it
        end,      // the file ends here, at its own declared end or end code
        failed,   // the unit does not check out; nothing moved
        ran_out,  // the source (or the last closed run) ends inside the unit
    };

    virtual ~UnitChain() = default;
    // Checks the unit at next().
    virtual Step step(RunView& view) noexcept = 0;
    virtual std::unique_ptr<UnitChain> clone() const = 0;
    // Whether the unit at next() checks out through `view`, changing nothing.
    virtual bool fits(RunView& view) noexcept { return clone()->step(view) == Step::verified; }
    // The same stream's units go on past a failed unit, somewhere in the source from
    // `disk_from` up to `disk_from` + `window`: the file was cut there, not ended. Only asked of
    // formats whose files have no declared end.
    virtual bool resumes(WalkReader& reader, std::uint64_t disk_from, std::uint64_t window) {
        (void)reader, (void)disk_from, (void)window;
        return false;
    }

    // The end of the structure the next unit lies in, when that structure's size must be
    // filled exactly by its units (a Matroska Cluster): a continuation must verify up to it.
    // 0: none.
    virtual std::uint64_t checkpoint() const { return 0; }

    // Whether the file may end after any unit (a stream with no declared end and no end code
    // that writers always write), so that a unit that fails can be its end.
    virtual bool ends_anywhere() const { return declared_end_ == 0; }

    // Whether the file's end, once met, is as sure as a declared one (an index read whole and
    // holding together), so that a continuation reaching it needs no more units.
    virtual bool sure_end() const { return false; }

    // Whether the units tell where every byte of the file belongs, so that a continuation that
    // verifies is the file's own: false where they only chain over data they do not check.
    virtual bool placed() const { return true; }

    // Whether a unit of this stream ends right before source offset `disk`: a place inside
    // the stream's own data (a later part of it), not where one of its pieces starts.
    virtual bool continues_into(WalkReader& reader, std::uint64_t disk) {
        (void)reader, (void)disk;
        return false;
    }

    // Logical offset of the next unit.
    std::uint64_t next() const { return next_; }
    // One past the last byte the verified units' checks read: a break lies at or after it.
    std::uint64_t checked() const { return checked_; }
    // The same for the last unit whose check foreign bytes do not pass by chance, where the
    // stream also has units that any bytes may pass for (an audio block known by its track
    // number alone between video frames whose NAL units chain): a break lies at or after it.
    virtual std::uint64_t sure_checked() const { return checked_; }
    // Whether sure_checked() may lag behind checked().
    virtual bool weak_units() const { return false; }
    // Whether the check of the unit at next() may read the file's bytes before it (an index
    // that names the chunks it points to).
    virtual bool reads_back() const { return false; }
    // Where a later unit failed, for a chain taken back to a unit before it.
    void failed_later(std::uint64_t at) { failed_at_ = std::max(failed_at_, at); }
    // The first byte of the failed unit that did not check out: a break lies at or before it.
    std::uint64_t failed_at() const { return failed_at_; }
    // Whether the last failed unit looked like one of this format's units but did not fit the
    // structure around it (a size past its parent's end), rather than being foreign bytes.
    bool misfit() const { return misfit_; }
    // The file's declared length when its header gives one (0: none).
    std::uint64_t declared_end() const { return declared_end_; }
    // Units verified that bind to an earlier one (a continuity counter, a size chain, a
    // sample placed by the index): a header alone, or units that any bytes would pass, make
    // none.
    std::uint64_t bound_units() const { return bound_; }

protected:
    std::uint64_t next_ = 0;
    std::uint64_t checked_ = 0;
    std::uint64_t failed_at_ = 0;
    std::uint64_t declared_end_ = 0;
    std::uint64_t bound_ = 0;
    bool misfit_ = false;
};

// The unit chain of the video that `walk` found (its start and form), ready at its first unit
// after the header; nullptr for a format without one, or a header that does not check out.
// `view` maps logical offsets from walk.start.
std::unique_ptr<UnitChain> start_unit_chain(std::string_view ext, RunView& view,
                                            const WalkResult& walk);

// Whether start_unit_chain() knows the units of the format of `ext`: where it gives no chain,
// the header does not check out.
bool has_unit_chain(std::string_view ext);

// Per format, from the file's start (logical 0 of `view`).
std::unique_ptr<UnitChain> mpeg_ts_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> matroska_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> flv_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> avi_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> asf_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> mpeg_ps_chain(RunView& view, const WalkResult& walk);
std::unique_ptr<UnitChain> mp4_chain(RunView& view, const WalkResult& walk);

// An MPEG video elementary stream's start (no packs): a sequence header whose fields are
// valid, followed by an extension, a group of pictures or a picture.
bool mpeg_video_sequence(RunView& view);

} // namespace reelsift
