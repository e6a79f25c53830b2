// A file's bytes as they lie in pieces on the source: logical offsets (0 is the file's first
// byte) mapped through a list of runs onto the walk reader. The last run may be open: it runs
// on to the source's end, for a file whose end is not known yet. Never fails; reads nothing
// past the source's end nor past a closed last run.
#pragma once

#include <cstdint>
#include <vector>

#include "carver/io/sector_reader.h"
#include "carver/io/walk_reader.h"

namespace reelsift {

class RunView {
public:
    // The file from `start` on, in one open run.
    RunView(WalkReader& reader, std::uint64_t start);
    // The file's pieces in file order; with `open_tail` the last one runs on to the source's end.
    // The first piece holds the file from logical `first` on (nothing is read before it).
    RunView(WalkReader& reader, std::vector<ByteRun> runs, bool open_tail, std::uint64_t first = 0);

    std::size_t read(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept;
    bool read_all(std::uint64_t at, std::uint8_t* out, std::size_t size) noexcept {
        return read(at, out, size) == size;
    }
    // `at` + `length`, or the file's readable end when that comes first (saturating).
    std::uint64_t end_within(std::uint64_t at, std::uint64_t length) noexcept;

    // The source offset of logical `at`; the end of the last run when `at` lies past it.
    std::uint64_t disk_offset(std::uint64_t at) const;
    // The logical offset where the last run starts.
    std::uint64_t tail_logical() const { return tail_logical_; }

    // The file from logical `logical` on at source offset `disk`, in one open run (nothing is
    // read before it).
    void place(std::uint64_t logical, std::uint64_t disk);

    // Cuts the file at logical `at` (inside the last run or at its end) and goes on at source
    // offset `disk`, in an open run.
    void continue_at(std::uint64_t at, std::uint64_t disk);
    // The pieces up to logical `end`, closed there.
    std::vector<ByteRun> runs_until(std::uint64_t end) const;

    const std::vector<ByteRun>& runs() const { return runs_; }
    bool open_tail() const { return open_; }
    WalkReader& reader() { return reader_; }

private:
    WalkReader& reader_;
    std::vector<ByteRun> runs_;          // an open last run has its length up to the source's end
    std::vector<std::uint64_t> logical_; // where each run starts in the file
    std::uint64_t tail_logical_ = 0;
    bool open_ = true;
};

} // namespace reelsift
