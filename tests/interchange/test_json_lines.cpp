// JSON lines written and read back: the reader gives back the very bytes the writer was given,
// and refuses what is not JSON.
#include <gtest/gtest.h>

#include "interchange/json_lines.h"
#include "interchange/json_reader.h"

using namespace reelsift;
using namespace reelsift::interchange;

namespace {

// Texts that a path or a message may hold and that JSON has to carry in an escaped form.
const std::string kAwkward[] = {
    "/img/\xff.img",                                 // a byte that is not UTF-8
    "a\xe2\x82",                                     // a truncated sequence at the end
    "\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80",        // a surrogate, overlong "/", beyond U+10FFFF
    "\x80\xc3\xa9",                                  // a stray continuation byte, then "é"
    "C:\\ruta \"rara\"\\",                           // quotes and backslashes
    std::string("nul\0 \x01\x1f\x7f\n\r\t\b\f", 13), // control characters, a NUL among them
    "\xf0\x9f\x9a\x80 \xf4\x8f\xbf\xbf",             // astral characters, the last one U+10FFFF
    "\\udcff \\u0000 \\\\u",                         // texts that look like escapes
    "",
};

} // namespace

TEST(JsonLines, WhatIsWrittenIsReadBack) {
    for (const std::string& text : kAwkward) {
        SCOPED_TRACE(json_string(text));
        CarvedItemRecord record = CarvedVideoItem(7, ".mp4", 1048576, 24, text).to_dict();
        record.status = text;
        const std::string line = message_json(WorkerMessage::carved_item(record));
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const Json m = parse_json_line(line);
        EXPECT_EQ(string_member(m, "kind"), "CARVED_ITEM");
        EXPECT_EQ(record_of_json(member(m, "record")), record);

        const Json status = parse_json_line(message_json(WorkerMessage::status(text)));
        EXPECT_EQ(string_member(status, "text"), text);
        EXPECT_FALSE(has_member(status, "source_size"));
    }
}

TEST(JsonLines, TheScanStartCarriesItsNumbers) {
    ScanStartRecord start{"Iniciando...", 15728640, 2031616, 6094848};
    EXPECT_EQ(message_json(WorkerMessage::scan_start(start)),
              "{\"kind\":\"STATUS\",\"text\":\"Iniciando...\",\"source_size\":15728640,"
              "\"region\":[2031616,6094848]}");
    start.source_size.reset();
    start.region_end.reset();
    EXPECT_EQ(message_json(WorkerMessage::scan_start(start)),
              "{\"kind\":\"STATUS\",\"text\":\"Iniciando...\",\"region\":[2031616,null]}");
}

TEST(JsonLines, StringsReadAsWrittenOrRefused) {
    struct Case {
        const char* json;
        std::string text; // what it reads as
    };
    const Case read[] = {
        {R"("\udcff")", "\xff"}, // a byte, not ED B3 BF
        {R"("a\udc80\udcffb")", "a\x80\xff"
                                "b"},
        {R"("\ud83d\ude80")", "\xf0\x9f\x9a\x80"}, // a pair is one astral character
        {R"("\ud800\udcff")", "\xf0\x90\x83\xbf"}, // U+100FF, not a byte
        {R"("\u0000\u00e9")", std::string("\0\xc3\xa9", 3)},
        {R"("\\udcff")", "\\udcff"}, // an escaped backslash, then text
        {R"("\u00FF")", "\xc3\xbf"}, // U+00FF, not the byte FF
    };
    for (const Case& c : read) {
        SCOPED_TRACE(c.json);
        const Json value = parse_json_line(std::string("{\"k\":") + c.json + "}");
        EXPECT_EQ(string_member(value, "k"), c.text);
    }
    for (const char* bad : {
             R"({"k":"\ud800\u0041"})", // a high surrogate without its low one
             R"({"k":"\ud800"})",
             R"({"k":"\udc41"})", // a lone low surrogate that stands for no byte
             R"({"k":1-2})", R"({"k":01})", R"({"k":1} x)", R"({"k":"a)",
             "{\"k\":\"\xff\"}", // raw bytes that are not UTF-8
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_json_line(bad), JsonError);
    }
    // Nesting is bounded, whatever the strings inside hold.
    for (const std::string& bad :
         {std::string(100000, '[') + "\"\\udcff\"" + std::string(100000, ']'),
          std::string(65, '[') + std::string(65, ']')}) {
        EXPECT_THROW(parse_json_line(bad), JsonError);
    }
    EXPECT_NO_THROW(parse_json_line(std::string(64, '[') + std::string(64, ']')));
    // Brackets inside strings are text.
    const std::string brackets = std::string(100, '[') + "\\\"" + std::string(100, '{');
    EXPECT_EQ(string_member(parse_json_line("{\"k\":\"" + brackets + "\"}"), "k"),
              std::string(100, '[') + "\"" + std::string(100, '{'));
}

TEST(JsonLines, NumbersOutOfTheirRangeNameTheirField) {
    const std::string good = R"({"id":1,"ext":".mp4","offset_dec":0,"offset_hex":"0x0000000000",)"
                             R"("size_bytes":0,"size_str":"","status":"","source":""})";
    EXPECT_EQ(record_of_json(parse_json_line(good)).id, 1);
    struct Case {
        std::string field, value, message;
    };
    const Case cases[] = {
        {"id", "-1", "el campo \"id\" es negativo: -1"},
        {"id", "-9223372036854775808", "el campo \"id\" es negativo"},
        {"id", "-9223372036854775809", "el campo \"id\" es negativo"},
        {"id", "-18446744073709551615", "el campo \"id\" es negativo"},
        {"id", "0", "el campo \"id\" está fuera de rango"},
        {"id", "9223372036854775808", "el campo \"id\" está fuera de rango"},
        {"offset_dec", "18446744073709551616", "el campo \"offset_dec\" no es un número entero"},
        {"size_bytes", "1.5", "el campo \"size_bytes\" no es un número entero"},
        {"size_bytes", "\"24\"", "el campo \"size_bytes\" no es un número"},
        {"ext", "5", "el campo \"ext\" no es una cadena"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + "=" + c.value);
        const std::string key = "\"" + c.field + "\":";
        const auto at = good.find(key) + key.size();
        const std::string line =
            good.substr(0, at) + c.value + good.substr(good.find_first_of(",}", at));
        try {
            record_of_json(parse_json_line(line));
            ADD_FAILURE() << "accepted";
        } catch (const JsonError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    try {
        record_of_json(parse_json_line(R"({"id":1})"));
        ADD_FAILURE() << "accepted";
    } catch (const JsonError& e) {
        EXPECT_STREQ(e.what(), "falta la clave \"ext\"");
    }
    EXPECT_EQ(unsigned_member(parse_json_line(R"({"n":18446744073709551615})"), "n"), UINT64_MAX);
    EXPECT_EQ(integer_member(parse_json_line(R"({"n":-9223372036854775808})"), "n"), INT64_MIN);
}
