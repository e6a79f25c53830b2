// reelsift-cli: the engine without the window, for scripts, benchmarks and tests.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "formats/format_unit.h"
#include "messages.h"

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

std::string json_string(const std::string& text);
std::string json_number(double value);
std::string message_json(const WorkerMessage& message); // one line, no newline
std::string table_header();                             // the scan table's heading line
std::string table_row(const CarvedItemRecord& record);  // one line of the scan table

// The scan's standard output, built into a buffer that the caller writes out per batch of
// messages: the same bytes as message_json plus a newline, or as table_header and table_row,
// without a string made per field.
class ScanOutput {
public:
    void append_json(std::string& out, const WorkerMessage& message);
    // The heading line before the first row, then the row.
    void append_table_row(std::string& out, const CarvedItemRecord& record);
    void append_table_row(std::string& out, const WorkerMessage& item);

private:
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
    };
    const SizeText& size_entry(std::uint64_t size);
    std::vector<SizeText> size_texts_; // a small table indexed by the size's low bits
    // The parts of a JSON item line around its numbers, for the texts met last.
    const std::string* ext_key_ = nullptr;
    std::string ext_part_;
    const std::string* tail_status_ = nullptr;
    const std::string* tail_source_ = nullptr;
    std::string tail_part_;
};

int run_scan(const std::vector<std::string>& words);
int run_recover(const std::vector<std::string>& words);
int run_demo(const std::vector<std::string>& words);
int run_thumbnail(const std::vector<std::string>& words);
int run_merge(const std::vector<std::string>& words);
int run_verify(const std::vector<std::string>& words);

extern const char* const kUsage;

} // namespace reelsift::cli
