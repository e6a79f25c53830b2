// Reading JSON lines back: each line is parsed by nlohmann::json, after one step of our own that
// gives back the bytes the writer wrote as lone low surrogates (\udc80..\udcff), so that a
// string read is the very bytes written.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "carver/model/item_records.h"

namespace reelsift::interchange {

using Json = nlohmann::json;

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one JSON value of `line`. Throws JsonError with a readable text when it is not valid JSON
// (a lone surrogate other than \udc80..\udcff, a high surrogate not followed by a low one,
// malformed numbers and trailing text are all refused).
Json parse_json_line(std::string_view line);

// Members of an object, each checked for its type; a JsonError names the key when it is missing,
// of another type, negative or out of range.
const Json& member(const Json& object, std::string_view key);
const std::string& string_member(const Json& object, std::string_view key);
std::uint64_t unsigned_member(const Json& object, std::string_view key); // 0..2^64-1
std::int64_t integer_member(const Json& object, std::string_view key);   // any 64-bit integer
double number_member(const Json& object, std::string_view key);
bool has_member(const Json& object, std::string_view key);

// A CARVED_ITEM's "record": its eight keys, as the writer writes them.
CarvedItemRecord record_of_json(const Json& record);

} // namespace reelsift::interchange
