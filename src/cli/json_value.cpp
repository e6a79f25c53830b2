/*
 * Turns JSON text into a tree of JsonValue by recursive descent, then reads typed values out of
 * that tree. One Parser walks the text once: its methods share the position i_, which only moves
 * forward, and the nesting count depth_. Numbers are cut out as text and converted when an
 * accessor asks, so a wrong range shows up there and not while parsing. record_of_json fills a
 * record through those accessors, and both sides report failure by throwing JsonError.
 */
#include "json_value.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace reelsift::cli {

namespace {

// Keeps a reference, so the text must outlive the parser. i_ never passes s_.size(), which word()
// needs: compare throws std::out_of_range beyond it.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    JsonValue document() {
        JsonValue v = value();
        space();
        if (i_ != s_.size())
            fail("texto de más tras el valor");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw JsonError("JSON no válido en la posición " + std::to_string(i_) + ": " + what);
    }
    void space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool take(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c) {
        if (!take(c))
            fail(std::string("se esperaba '") + c + "'");
    }
    bool word(const char* w) {
        const std::string_view view(w);
        if (s_.compare(i_, view.size(), view) == 0) {
            i_ += view.size();
            return true;
        }
        return false;
    }

    // Each nested value counts one level, scalars too: 64 levels pass and the 65th throws, which
    // bounds the recursion.
    JsonValue value() {
        if (++depth_ > 64)
            fail("anidado en exceso");
        space();
        if (i_ >= s_.size())
            fail("falta un valor");
        JsonValue v;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.type = JsonValue::Type::Object;
            if (!take('}')) {
                // A comma commits to another member, so {"a":1,} fails in string_literal(); [1,]
                // fails in value() likewise.
                do {
                    space();
                    std::string key = string_literal();
                    expect(':');
                    // A repeated key overwrites the earlier value: {"a":1,"a":2} leaves 2.
                    v.members[std::move(key)] = value();
                } while (take(','));
                expect('}');
            }
        } else if (c == '[') {
            ++i_;
            v.type = JsonValue::Type::Array;
            if (!take(']')) {
                do
                    v.items.push_back(value());
                while (take(','));
                expect(']');
            }
        } else if (c == '"') {
            v.type = JsonValue::Type::String;
            v.text = string_literal();
        } else if (word("true") || word("false")) {
            v.type = JsonValue::Type::Bool;
            // word() has already moved past the literal, so the two characters before i_ tell
            // which it was: "true" ends in u, e and "false" in s, e.
            v.boolean = s_[i_ - 1] == 'e' && s_[i_ - 2] == 'u';
        } else if (word("null")) {
            v.type = JsonValue::Type::Null;
        } else {
            const std::size_t start = i_;
            if (i_ < s_.size() && s_[i_] == '-')
                ++i_;
            while (i_ < s_.size() &&
                   std::string_view("0123456789.eE+-").find(s_[i_]) != std::string_view::npos)
                ++i_;
            if (i_ == start)
                fail("valor desconocido");
            v.type = JsonValue::Type::Number;
            v.text = s_.substr(start, i_ - start);
        }
        --depth_;
        return v;
    }

    // One to four bytes, with six bits in each byte after the first. For 0xE9 the two-byte branch
    // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    unsigned hex4() {
        if (i_ + 4 > s_.size())
            fail("escape \\u incompleto");
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= unsigned(h - 'A' + 10);
            else
                fail("escape \\u no válido");
        }
        return v;
    }

    // Expects i_ on the opening quote, so callers skip blanks first, and leaves it just past the
    // closing one.
    std::string string_literal() {
        if (i_ >= s_.size() || s_[i_] != '"')
            fail("se esperaba una cadena");
        ++i_;
        std::string out;
        for (;;) {
            if (i_ >= s_.size())
                fail("cadena sin cerrar");
            const char c = s_[i_++];
            if (c == '"')
                return out;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (i_ >= s_.size())
                fail("escape incompleto");
            const char e = s_[i_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned cp = hex4();
                if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) {
                    const unsigned low = hex4();
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8(out, cp);
                break;
            }
            default:
                fail("escape desconocido");
            }
        }
    }

    const std::string& s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

} // namespace

// The reference points into this value's own map and lasts no longer than it. On a value that is
// not an object, the key counts as missing.
const JsonValue& JsonValue::at(const std::string& key) const {
    const auto it = members.find(key);
    if (type != Type::Object || it == members.end())
        throw JsonError("falta la clave \"" + key + "\"");
    return it->second;
}

const std::string& JsonValue::string() const {
    if (type != Type::String)
        throw JsonError("se esperaba una cadena");
    return text;
}

// Only plain digits pass, so a sign, a fraction or an exponent such as 1e3 is refused. Twenty
// digits are enough for 18446744073709551615, the largest value.
std::uint64_t JsonValue::unsigned_number() const {
    if (type != Type::Number || text.empty() ||
        text.find_first_not_of("0123456789") != std::string::npos || text.size() > 20)
        throw JsonError("se esperaba un número entero: " + text);
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
    // number. 99999999999999999999 has 20 digits and is caught here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw JsonError("número fuera de rango: " + text);
    return v;
}

std::int64_t JsonValue::integer() const {
    // The minus is cut off and the rest goes through unsigned_number(): "-12" gives 12, then -12,
    // while "-" leaves an empty text and throws.
    if (type == Type::Number && !text.empty() && text[0] == '-')
        return -static_cast<std::int64_t>(
            JsonValue{Type::Number, false, text.substr(1), {}, {}}.unsigned_number());
    const std::uint64_t v = unsigned_number();
    // Without this test the cast would turn 9223372036854775808 into a negative number.
    if (v > static_cast<std::uint64_t>(INT64_MAX))
        throw JsonError("número fuera de rango: " + text);
    return static_cast<std::int64_t>(v);
}

double JsonValue::number() const {
    if (type != Type::Number)
        throw JsonError("se esperaba un número");
    return std::strtod(text.c_str(), nullptr);
}

JsonValue parse_json(const std::string& text) {
    return Parser(text).document();
}

CarvedItemRecord record_of_json(const JsonValue& r) {
    CarvedItemRecord out;
    out.id = r.at("id").integer();
    out.ext = r.at("ext").string();
    out.offset_dec = r.at("offset_dec").unsigned_number();
    out.offset_hex = r.at("offset_hex").string();
    out.size_bytes = r.at("size_bytes").unsigned_number();
    out.size_str = r.at("size_str").string();
    out.status = r.at("status").string();
    out.source = r.at("source").string();
    // The fields above must be present, but "runs" may be absent, which leaves out.runs empty.
    if (r.has("runs")) {
        const JsonValue& runs = r.at("runs");
        if (runs.type != JsonValue::Type::Array)
            throw JsonError("se esperaba una lista de fragmentos");
        for (const JsonValue& run : runs.items)
            out.runs.push_back(
                {run.at("offset").unsigned_number(), run.at("length").unsigned_number()});
    }
    return out;
}

} // namespace reelsift::cli
