// reelsift-cli: the engine without the window, for scripts, benchmarks and tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "carver/messages/messages.h"
#include "carver/model/scan_options.h"
#include "carver/scan/engine.h"
#include "interchange/json_lines.h"

namespace reelsift::cli {

struct UsageError {
    std::string message;
};

// The options that scan and recover share, as given on the command line.
struct ScanArguments {
    std::string source;
    std::optional<std::string> formats; // ".avi,.mp4"
    std::optional<std::string> sizes;   // header or exact
    std::optional<std::string> space;   // all or free
    std::optional<std::string> report;
    std::optional<std::string> offset;
    std::optional<std::string> length;
};

struct ScanCommand {
    ScanArguments scan;
    bool json = false;
};

struct RecoverCommand {
    ScanArguments scan;
    std::string out;
    std::optional<std::string> ids;
    std::optional<std::string> from_report;
};

struct MergeCommand {
    std::vector<std::string> outputs;
    std::optional<std::string> offset; // the span the regions make, when not the whole source
    std::optional<std::string> length;
};

struct DemoCommand {
    std::optional<std::string> path;
    std::optional<std::string> size_mb;
};

struct ThumbnailCommand {
    std::string source;
    std::string offset;
    std::string ext;
    std::string out;
    std::optional<std::string> size;
    std::optional<std::string> sizes;
};

// Ids as `--ids` gives them ("1,4-7"): ranges of ids, kept as ranges, so that a range costs
// the same whatever its length.
class IdSet {
public:
    using Range = std::pair<std::int64_t, std::int64_t>; // first and last, both included

    void add(std::int64_t first, std::int64_t last);
    bool contains(std::int64_t id) const;
    bool empty() const { return ranges_.empty(); }
    // Disjoint, not adjacent, in order.
    const std::vector<Range>& ranges() const { return ranges_; }
    // These ids but those of `found` (sorted).
    IdSet without(const std::vector<std::int64_t>& found) const;
    std::string text() const; // "5, 9-12"
    bool operator==(const IdSet&) const = default;

private:
    std::vector<Range> ranges_;
};

std::vector<std::string> parse_formats(const std::string& list); // ".avi,.mp4" -> keys
IdSet parse_ids(const std::string& list);                        // "1,4-7"

std::uint64_t parse_byte_count(const std::string& text, const char* option); // decimal bytes
// The --sizes option: header (the default, also when absent) or exact. Throws UsageError.
SizeMode parse_size_mode(const std::optional<std::string>& sizes);
// The --space option: all (the default, also when absent) or free. Throws UsageError.
SpaceMode parse_space_mode(const std::optional<std::string>& space);
// --offset and --length. Throws UsageError.
ScanRegion region_of(const std::optional<std::string>& offset,
                     const std::optional<std::string>& length);

std::string table_header();                            // the scan table's heading line
std::string table_row(const CarvedItemRecord& record); // one line of the scan table

// The scan's table on standard output, built into a buffer that the caller writes out per
// batch of messages: the heading line before the first row, then one row per item.
class ScanTable {
public:
    void append_row(std::string& out, const WorkerMessage& item);

private:
    // format_size_str(size), remembered for the sizes met last.
    std::string_view size_text(std::uint64_t size);

    bool header_done_ = false;
    std::vector<std::pair<std::uint64_t, std::string>> size_texts_; // indexed by low bits
};

// The JSON lines of the scan's batches of messages, made on a few threads, each with its own
// JsonLinesWriter, and handed to `write` in the order of the messages. A batch is made and written
// in pieces of at most kPieceMessages messages, small enough that a piece's text is still in
// the processor's cache when it is written; each piece is written as soon as it and those
// before it are made (by the thread that made it last, one write at a time). At most
// `in_flight` pieces are held at once: submit waits for room, so a slow reader of the output
// holds back the caller rather than filling memory. With fewer than two threads, submit makes
// and writes the pieces itself.
class ParallelJsonOutput {
public:
    using Writer = std::function<void(std::string_view)>;
    static constexpr std::size_t kPieceMessages = 2048;

    ParallelJsonOutput(unsigned threads, Writer write, std::size_t in_flight = 0);
    ~ParallelJsonOutput(); // finishes what was submitted, without throwing
    ParallelJsonOutput(const ParallelJsonOutput&) = delete;
    ParallelJsonOutput& operator=(const ParallelJsonOutput&) = delete;

    void submit(std::vector<WorkerMessage>&& batch);
    // Waits until every batch submitted is written; rethrows a failure of making or writing one.
    void finish();

    // The threads worth using on this machine: a quarter of its hardware threads, 1 to 4.
    static unsigned default_threads();

private:
    struct Slot {
        std::shared_ptr<const std::vector<WorkerMessage>> batch; // let go once made
        std::size_t begin = 0;                                   // the piece of it
        std::size_t end = 0;
        interchange::OutputBytes text;
        bool made = false;
    };
    Slot& slot(std::uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    void work(interchange::JsonLinesWriter& output);
    void write_made(std::unique_lock<std::mutex>& lock);
    void stop_threads();

    Writer write_;
    interchange::JsonLinesWriter inline_output_; // with no threads
    interchange::OutputBytes inline_text_;
    std::vector<Slot> slots_;
    std::mutex mutex_;
    std::condition_variable work_ready_; // a piece was submitted, or the threads are to end
    std::condition_variable room_;       // a piece was written
    std::uint64_t submitted_ = 0;        // pieces given
    std::uint64_t taken_ = 0;            // pieces a thread started to make
    std::uint64_t written_ = 0;          // pieces written
    bool writing_ = false;               // a thread is writing
    bool ending_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

// The commands, each given its options as parsed; `words` are the words after the command name
// (recorded in reports, handed on by thumbnail). Each returns the exit status.
int run_scan(const ScanCommand& command, const std::vector<std::string>& words);
int run_recover(const RecoverCommand& command, const std::vector<std::string>& words);
int run_merge(const MergeCommand& command);
int run_verify(const std::string& source);
int run_demo(const DemoCommand& command);
int run_thumbnail(const ThumbnailCommand& command, const std::vector<std::string>& words);

// The whole command line (the words after the program's name): declares every command and its
// options, parses, runs the command. --help for the program and for each command is made from
// the declarations; a usage error prints its text and the usage and returns 2.
int run_command_line(const std::vector<std::string>& words);

} // namespace reelsift::cli
