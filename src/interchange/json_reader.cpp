#include "interchange/json_reader.h"

#include "interchange/text.h"

namespace reelsift::interchange {

namespace {

// A byte given as \udcXX becomes U+0000 followed by its two hexadecimal digits ("\u0000ff"),
// and U+0000 itself "\u000000", which nlohmann::json reads as ordinary text; decode() then
// turns each U+0000 and its two digits back into one byte. Strings cannot hold a raw U+0000
// (JSON escapes control characters), so every U+0000 read comes from this step.
constexpr char kMark = '\0';

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of the four hexadecimal digits at text[i], or -1.
int hex4(std::string_view text, std::size_t i) {
    if (i + 4 > text.size())
        return -1;
    int value = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const int d = hex_digit(text[k]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// The line with its escaped bytes and U+0000s marked, or the line itself when it has neither
// (the usual case). Only escapes inside strings are touched; anything malformed is left for
// the parser to refuse.
std::string_view mark_bytes(std::string_view line, std::string& marked) {
    if (line.find("\\u") == std::string_view::npos)
        return line;
    marked.clear();
    bool in_string = false;
    bool after_high = false; // the escape before was a high surrogate
    std::size_t copied = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (!in_string) {
            in_string = c == '"';
            continue;
        }
        if (c == '"') {
            in_string = false;
            after_high = false;
            continue;
        }
        if (c != '\\') {
            after_high = false;
            continue;
        }
        if (i + 1 >= line.size())
            break;
        if (line[i + 1] != 'u') {
            ++i; // \" \\ \n ...: one character escaped
            after_high = false;
            continue;
        }
        const int code = hex4(line, i + 2);
        if (code < 0)
            break;
        const bool lone_byte = !after_high && code >= 0xDC80 && code <= 0xDCFF;
        if (lone_byte || code == 0) {
            marked.append(line, copied, i - copied);
            marked += "\\u0000";
            marked.push_back("0123456789abcdef"[(code >> 4) & 15]);
            marked.push_back("0123456789abcdef"[code & 15]);
            copied = i + 6;
        }
        after_high = code >= 0xD800 && code <= 0xDBFF;
        i += 5;
    }
    if (copied == 0)
        return line;
    marked.append(line, copied, line.size() - copied);
    return marked;
}

// Lines nest three deep; a deeper one is refused before it is parsed (nothing read back from
// it then recurses deeper than this).
constexpr int kMaxDepth = 64;

void check_depth(std::string_view line) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                throw JsonError("JSON no válido: anidado en exceso");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

void decode(std::string& text) {
    const std::size_t first = text.find(kMark);
    if (first == std::string::npos)
        return;
    std::size_t out = first;
    for (std::size_t i = first; i < text.size(); ++i) {
        if (text[i] == kMark && i + 2 < text.size()) {
            text[out++] = static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

void decode_all(Json& value) {
    if (value.is_string()) {
        decode(value.get_ref<std::string&>());
    } else if (value.is_array()) {
        for (Json& item : value)
            decode_all(item);
    } else if (value.is_object()) {
        Json decoded = Json::object();
        for (auto& [key, item] : value.items()) {
            std::string name = key;
            decode(name);
            decode_all(item);
            decoded[name] = std::move(item);
        }
        value = std::move(decoded);
    }
}

// A value as a message shows it (a string's bytes that are not UTF-8 as U+FFFD).
std::string shown(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void refuse(std::string_view key, const std::string& what) {
    throw JsonError("el campo \"" + std::string(key) + "\" " + what);
}

} // namespace

Json parse_json_line(std::string_view line) {
    check_depth(line);
    std::string marked;
    const std::string_view text = mark_bytes(line, marked);
    Json value;
    try {
        value = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
        std::string what = e.what();
        if (const auto bracket = what.find("] "); bracket != std::string::npos)
            what = what.substr(bracket + 2);
        throw JsonError("JSON no válido: " + what);
    }
    if (marked.empty()) // nothing was marked
        return value;
    decode_all(value);
    return value;
}

bool has_member(const Json& object, std::string_view key) {
    return object.is_object() && object.find(key) != object.end();
}

const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object())
        throw JsonError("se esperaba un objeto con la clave \"" + std::string(key) + "\"");
    const auto it = object.find(key);
    if (it == object.end())
        throw JsonError("falta la clave \"" + std::string(key) + "\"");
    return *it;
}

const std::string& string_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_string())
        refuse(key, "no es una cadena");
    return value.get_ref<const std::string&>();
}

std::uint64_t unsigned_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) // signed: only the negative ones are stored so
        refuse(key, "es negativo: " + shown(value));
    if (value.is_number_float())
        refuse(key, value.get<double>() < 0 ? "es negativo: " + shown(value)
                                            : "no es un número entero de 64 bits: " + shown(value));
    refuse(key, "no es un número: " + shown(value));
}

std::int64_t integer_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            refuse(key, "está fuera de rango: " + shown(value));
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        refuse(key, "no es un número entero de 64 bits: " + shown(value));
    refuse(key, "no es un número: " + shown(value));
}

double number_member(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_number())
        refuse(key, "no es un número: " + shown(value));
    return value.get<double>();
}

CarvedItemRecord record_of_json(const Json& r) {
    CarvedItemRecord out;
    // Ids count from 1.
    const std::uint64_t id = unsigned_member(r, "id");
    if (id == 0 || id > static_cast<std::uint64_t>(INT64_MAX))
        refuse("id", "está fuera de rango (1 a 9223372036854775807): " + std::to_string(id));
    out.id = static_cast<std::int64_t>(id);
    out.ext = string_member(r, "ext");
    out.offset_dec = unsigned_member(r, "offset_dec");
    out.offset_hex = string_member(r, "offset_hex");
    out.size_bytes = unsigned_member(r, "size_bytes");
    out.size_str = string_member(r, "size_str");
    out.status = string_member(r, "status");
    out.source = string_member(r, "source");
    // Known to a scan of free space only: the original name and the runs on the disk.
    if (has_member(r, "name"))
        out.name = string_member(r, "name");
    if (has_member(r, "runs")) {
        const Json& runs = member(r, "runs");
        if (!runs.is_array())
            refuse("runs", "no es una lista de tramos");
        for (const Json& run : runs)
            out.runs.push_back({unsigned_member(run, "offset"), unsigned_member(run, "length")});
    }
    return out;
}

} // namespace reelsift::interchange
