// The pieces of text that every interchange format writes: UTF-8 checked, and whole numbers
// and offsets written straight into a buffer.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "carver/model/number_text.h"

namespace reelsift::interchange {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does (a
// stray continuation byte, a truncated or overlong sequence, a surrogate, beyond U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// The number writers are the item records' own (carver/model/number_text.h).
using reelsift::append_int;
using reelsift::append_uint;
using reelsift::put_int;
using reelsift::put_offset_hex;
using reelsift::put_uint;

} // namespace reelsift::interchange
