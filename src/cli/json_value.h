// Reading back the one-line JSON objects that `scan --json` prints (for `merge` and for
// `recover --from-report`). A small strict parser: objects, arrays, strings, numbers, true,
// false and null; numbers keep their text so 64-bit offsets stay exact.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "carver/model/item_records.h"

namespace reelsift::cli {

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct JsonValue {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::string text; // a string's value, or a number's text
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    const JsonValue& at(const std::string& key) const; // throws JsonError when missing
    bool has(const std::string& key) const { return members.count(key) != 0; }
    const std::string& string() const;     // throws JsonError when not a string
    std::uint64_t unsigned_number() const; // a whole number >= 0
    std::int64_t integer() const;
    double number() const;
};

JsonValue parse_json(const std::string& text); // the whole text is one value
CarvedItemRecord record_of_json(const JsonValue& record);

} // namespace reelsift::cli
