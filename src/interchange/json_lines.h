// JSON lines: one object per message, one message per line, as `scan --json` prints them and
// `merge` and `recover --from-report` read them back.
//
// Strings are UTF-8. A byte that is not part of well-formed UTF-8 (a path on Linux may hold
// one) is written as the lone low surrogate \udcXX (XX = 80..ff), as Python's file-system
// decoding ("surrogateescape") writes it, so every line is still valid JSON and the reader
// gives back the very bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "carver/messages/messages.h"

namespace reelsift::interchange {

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

// The JSON string of `text`, quotes included, appended to `out`.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);
// A double as JSON: always with a '.' or an exponent, "null" when not finite.
std::string json_number(double value);

// Writes messages as JSON lines. An item's line is put together from parts kept for the texts
// met last (its extension, size, status and source repeat from item to item), with the numbers
// written straight into the output: this is the scan's fast path, and the one writer of every
// item line. A writer is used by one thread at a time.
class JsonLinesWriter {
public:
    // The message's line and its newline.
    void append(std::string& out, const WorkerMessage& message);
    // The lines of messages: the bytes of append, message by message.
    void append(OutputBytes& out, std::span<const WorkerMessage> messages);

private:
    // Sets up the parts of the item's line that its texts decide and returns a bound on the
    // line's length; put_item then writes the line at `p`, which has that much room.
    std::size_t prepare_item(const CompactItem& item);
    char* put_item(char* p, const CompactItem& item);
    // The item's id in decimal at `p`: counted on from the id before when it follows it.
    char* put_id(char* p, std::int64_t id);
    void append_item(std::string& out, const CompactItem& item);
    void append_other(std::string& out, const WorkerMessage& message);
    // The JSON string of an interned text, escaped once per text.
    const std::string& json_of(const std::string* text);

    std::deque<std::pair<const std::string*, std::string>> json_texts_; // stays where it is
    struct SizeText {
        std::uint64_t size = 0;
        bool made = false;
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

// One message's line, without its newline.
std::string message_json(const WorkerMessage& message);

} // namespace reelsift::interchange
