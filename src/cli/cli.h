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

namespace reelsift::cli {

struct UsageError {
    std::string message;
};

// Command-line words after the command name, split into positionals and --options.
struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options; // name without "--", value

    std::optional<std::string> option(const std::string& name) const;
    bool flag(const std::string& name) const;
};

// Parses words; `flags` are options without a value, `valued` need one. Throws UsageError.
Arguments parse_arguments(const std::vector<std::string>& words, const std::set<std::string>& flags,
                          const std::set<std::string>& valued);

std::vector<std::string> parse_formats(const std::string& list); // ".avi,.mp4" -> keys
std::set<std::int64_t> parse_ids(const std::string& list);       // "1,4-7" -> {1,4,5,6,7}

std::uint64_t parse_byte_count(const std::string& text, const char* option); // decimal bytes
// The --sizes option: header (the default, also when absent) or exact. Throws UsageError.
SizeMode parse_size_mode(const Arguments& args);
// The --space option: all (the default, also when absent) or free. Throws UsageError.
SpaceMode parse_space_mode(const Arguments& args);

std::string json_string(const std::string& text);
std::string json_number(double value);
std::string message_json(const WorkerMessage& message); // one line, no newline
// The keys a record has after its eight when known: ,"name":… and ,"runs":[{"offset":…,
// "length":…},…]; empty when it has neither.
std::string place_json(const CarvedItemRecord& record);
std::string table_header();                            // the scan table's heading line
std::string table_row(const CarvedItemRecord& record); // one line of the scan table

// Output bytes, grown without first writing the new room (as a std::string's resize would).
class OutputBytes {
public:
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {data_.get(), size_}; }
    void clear() { size_ = 0; }
    // Where at least `n` more bytes can be written; commit(end) then takes them up to `end`.
    char* room(std::size_t n) {
        if (capacity_ - size_ < n)
            grow(n);
        return data_.get() + size_;
    }
    void commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void append(std::string_view text);

private:
    void grow(std::size_t n);
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The scan's standard output, built into a buffer that the caller writes out per batch of
// messages: the same bytes as message_json plus a newline, or as table_header and table_row,
// without a string made per field.
class ScanOutput {
public:
    void append_json(std::string& out, const WorkerMessage& message);
    // The JSON lines of messages: the bytes of append_json, message by message.
    void append_json(OutputBytes& out, std::span<const WorkerMessage> messages);
    // The heading line before the first row, then the row.
    void append_table_row(std::string& out, const CarvedItemRecord& record);
    void append_table_row(std::string& out, const WorkerMessage& item);

private:
    // Sets up the parts of the item's line that its texts decide and returns a bound on the
    // line's length; put_json then writes the line at `p`, which has that much room.
    std::size_t prepare_json(const CompactItem& item);
    char* put_json(char* p, const CompactItem& item);
    // The item's id in decimal at `p`: counted on from the id before when it follows it.
    char* put_id(char* p, std::int64_t id);
    void append_json(std::string& out, const CompactItem& item);
    void append_table_row(std::string& out, const CompactItem& item);
    void append_header(std::string& out);
    // The JSON string of an interned text, escaped once per text.
    const std::string& json_of(const std::string* text);
    // format_size_str(size), remembered for the sizes met last.
    std::string_view size_text(std::uint64_t size);

    bool header_done_ = false;
    std::string source_;      // the source path of the records seen last
    std::string source_json_; // and its JSON string
    std::deque<std::pair<const std::string*, std::string>> json_texts_; // stays where it is
    struct SizeText {
        std::uint64_t size = 0;
        std::string text; // format_size_str(size)
        std::string json; // the JSON line from the size to the status
        // The JSON line's end after the hexadecimal offset, for the texts of tail_generation.
        std::string line_end;
        std::uint64_t tail_generation = 0;
    };
    SizeText& size_entry(std::uint64_t size);
    std::vector<SizeText> size_texts_; // a small table indexed by the size's low bits
    // The parts of a JSON item line around its numbers, for the texts met last.
    const std::string* ext_key_ = nullptr;
    std::string ext_part_;
    const std::string* tail_status_ = nullptr;
    const std::string* tail_source_ = nullptr;
    std::string tail_part_;
    std::uint64_t tail_generation_ = 0;     // counts the changes of tail_part_
    const std::string* line_end_ = nullptr; // size_entry(size).line_end of the item prepared
    std::int64_t id_ = -1;                  // the id written last
    std::size_t id_length_ = 0;             // and its digits in id_text_
    char id_text_[24] = {};
    std::string scratch_; // a line of another kind of message
};

// The JSON lines of the scan's batches of messages, made on a few threads, each with its own
// ScanOutput, and handed to `write` in the order of the messages. A batch is made and written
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
        OutputBytes text;
        bool made = false;
    };
    Slot& slot(std::uint64_t sequence) { return slots_[sequence % slots_.size()]; }
    void work(ScanOutput& output);
    void write_made(std::unique_lock<std::mutex>& lock);
    void stop_threads();

    Writer write_;
    ScanOutput inline_output_; // with no threads
    OutputBytes inline_text_;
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

int run_scan(const std::vector<std::string>& words);
int run_recover(const std::vector<std::string>& words);
int run_demo(const std::vector<std::string>& words);
int run_thumbnail(const std::vector<std::string>& words);
int run_merge(const std::vector<std::string>& words);
int run_verify(const std::vector<std::string>& words);

extern const char* const kUsage;

} // namespace reelsift::cli
