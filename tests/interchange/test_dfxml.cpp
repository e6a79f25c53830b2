// DFXML reports written and read back, and the reader's refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "interchange/dfxml.h"
#include "test_support.h"

using namespace reelsift;
using namespace reelsift::interchange;
using reelsift::test::TempDir;

namespace {

// GTEST_SKIP returns from the function it is expanded in, so this has to stand in the body of the
// test itself, before the first read; inside a helper it would leave only the helper.
#define REQUIRE_READER()                                                                           \
    if (!dfxml_reading_available())                                                                \
    GTEST_SKIP() << "this build reads no DFXML"

DfxmlReport read_text(const std::string& text) {
    std::istringstream in(text);
    return read_dfxml(in);
}

// Opened in binary so that the reader gets the file's bytes with no newline translation.
DfxmlReport read_path(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return read_dfxml(in);
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The root is left open: each test adds its content and the closing tag. Unprefixed elements fall
// in the DFXML namespace, and the reelsift prefix is bound here for the items.
const std::string kHead =
    std::string("<dfxml xmlns=\"") + kDfxmlNamespace + "\" xmlns:reelsift=\"urn:reelsift:dfxml\">";

// The item's offset comes from img_offset, not from the item element, so an item read through this
// helper is at 512.
std::string fileobject(const std::string& item) {
    return "<fileobject><byte_runs><byte_run img_offset=\"512\" len=\"9\"/></byte_runs>" + item +
           "</fileobject>";
}

} // namespace

// XML carries any UTF-8 but a few characters; what it cannot carry comes back as U+FFFD, the
// rest exactly (tab, newline and carriage return as well, from attribute values too).
TEST(Dfxml, WhatIsWrittenIsReadBack) {
    REQUIRE_READER();
    struct Case {
        std::string written, read;
    };
    // Replacement goes byte by byte for broken UTF-8 (the two bytes of a cut sequence give two
    // U+FFFD) but once for a whole character that XML bars, such as the three bytes of U+FFFE. The
    // NUL case needs its explicit length of 6, or the string would end at "nul". Text that looks
    // like markup has to come back as the same text, not decoded.
    const Case cases[] = {
        {"/img/\xff.img", "/img/\xef\xbf\xbd.img"},
        {"a\xe2\x82", "a\xef\xbf\xbd\xef\xbf\xbd"},
        {"<&>\"' C:\\ruta\\", "<&>\"' C:\\ruta\\"},
        {"\t\n\r tab", "\t\n\r tab"},
        {std::string("nul\0\x01\x7f", 6), "nul\xef\xbf\xbd\xef\xbf\xbd\x7f"},
        {"\xef\xbf\xbe\xef\xbf\xbf", "\xef\xbf\xbd\xef\xbf\xbd"}, // U+FFFE, U+FFFF
        {"\xf0\x9f\x9a\x80 \xc3\xb1", "\xf0\x9f\x9a\x80 \xc3\xb1"},
        {"]]> &amp; &#0;", "]]> &amp; &#0;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        TempDir dir;
        const std::string path = dir.file("r.xml");
        // The same text goes into each free-text place: image name, command line, item file name
        // and closing message. The missing SHA-1 has to read back as absent.
        ReportSource source{c.written, 12582912, "d41d8cd98f00b204e9800998ecf8427e", std::nullopt};
        {
            // The enclosing block ends the writer's life before the file is read back.
            DfxmlReportWriter writer(path, source, {"reelsift-cli", "scan", c.written}, {});
            CarvedItemRecord record = CarvedVideoItem(3, ".mp4", 1048576, 24, c.written).to_dict();
            writer.add({record, c.written, 24, FileDigests{"ab", "cd"}});
            // The largest values each field takes: ids stop at the signed 64-bit maximum, offsets
            // at the unsigned one.
            record.id = 9223372036854775807;
            record.offset_dec = UINT64_MAX;
            writer.add({record, "b", 7, std::nullopt});
            writer.finish("error", 4096, c.written);
        }
        const DfxmlReport report = read_path(path);
        EXPECT_EQ(report.source.image_filename, c.read);
        EXPECT_EQ(report.source.image_size, 12582912u);
        EXPECT_EQ(report.source.md5, "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_FALSE(report.source.sha1);
        // The arguments come back joined by single spaces, with no quoting even where one holds
        // spaces or quotes.
        EXPECT_EQ(report.command_line, "reelsift-cli scan " + c.read);
        // Fatal on a mismatch, since the lines below index both items.
        ASSERT_EQ(report.items.size(), 2u);
        EXPECT_EQ(report.items[0].id, 3);
        EXPECT_EQ(report.items[0].ext, ".mp4");
        EXPECT_EQ(report.items[0].offset, 1048576u);
        EXPECT_EQ(report.items[0].size_bytes, 24u);
        EXPECT_EQ(report.items[0].filename, c.read);
        EXPECT_EQ(report.items[0].filesize, 24u);
        ASSERT_TRUE(report.items[0].digests);
        EXPECT_EQ(report.items[0].digests->sha256, "ab");
        EXPECT_EQ(report.items[1].id, INT64_MAX);
        EXPECT_EQ(report.items[1].offset, UINT64_MAX);
        EXPECT_FALSE(report.items[1].digests);
        EXPECT_EQ(report.scan_state, "error");
        EXPECT_EQ(report.scanned_bytes, 4096u);
        EXPECT_EQ(report.scan_text, c.read);
    }
}

// Each item is written where the closing part was, which is then written again: the report
// parses at every step, and a shorter closing part leaves only blanks after the root.
TEST(Dfxml, TheReportParsesAtEveryStep) {
    REQUIRE_READER();
    TempDir dir;
    const std::string path = dir.file("r.xml");
    // The writer stays alive through all the reads below, so each call must have put its bytes in
    // the file by the time it returns.
    DfxmlReportWriter writer(path, {"d.img", std::nullopt, std::nullopt, std::nullopt}, {}, {});
    EXPECT_EQ(read_path(path).scan_state, "running");
    // The 300 characters make this closing part longer than the one written last, which is what
    // leaves a tail to blank out.
    writer.finish("error", 10, std::string(300, 'x'));
    const auto longest = file_text(path).size();
    // Adding after finish is allowed, and the closing part written again keeps the state and text
    // of that finish.
    writer.add({CarvedVideoItem(1, ".avi", 0, 5, "d.img").to_dict(), "f", 5, std::nullopt});
    DfxmlReport report = read_path(path);
    EXPECT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.scan_text, std::string(300, 'x'));
    // A second finish replaces the first; with no text given, the old 300 characters must be gone.
    writer.finish("finished", 2031616);
    report = read_path(path);
    EXPECT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.scan_state, "finished");
    EXPECT_EQ(report.scanned_bytes, 2031616u);
    EXPECT_EQ(report.scan_text, "");
    const std::string text = file_text(path);
    EXPECT_GT(text.size(), longest);
    // The closing tag and its newline take 9 characters, so the search starts just past them. Were
    // the tag missing, npos + 9 would wrap to 8 and the search would stop at the report's own
    // text, failing the check.
    EXPECT_EQ(text.find_first_not_of(' ', text.find("</dfxml>\n") + 9), std::string::npos);
}

TEST(Dfxml, ElementsAreMatchedByNamespace) {
    REQUIRE_READER();
    const std::string item = "<reelsift:item id=\"4\" ext=\".mp4\" size_bytes=\"9\"/>";
    // Another prefix for the same namespaces reads the same; no namespace for DFXML's own too.
    const DfxmlReport prefixed =
        read_text(std::string("<d:dfxml xmlns:d=\"") + kDfxmlNamespace +
                  "\" xmlns:r=\"urn:reelsift:dfxml\"><d:fileobject><d:byte_runs><d:byte_run "
                  "img_offset=\"512\"/></d:byte_runs><r:item id=\"4\" ext=\".mp4\" "
                  "size_bytes=\"9\"/></d:fileobject></d:dfxml>");
    ASSERT_EQ(prefixed.items.size(), 1u);
    EXPECT_EQ(prefixed.items[0].offset, 512u);
    EXPECT_EQ(
        read_text("<dfxml xmlns:reelsift=\"urn:reelsift:dfxml\">" + fileobject(item) + "</dfxml>")
            .items.size(),
        1u);
    // Elements of another namespace are passed over, whatever their local names.
    const DfxmlReport foreign =
        read_text(kHead + "<x:fileobject xmlns:x=\"urn:other\">" + item + "</x:fileobject>" +
                  "<source><x:image_filename xmlns:x=\"urn:other\">no</x:image_filename>"
                  "<image_filename>yes</image_filename></source></dfxml>");
    // The item inside is in the right namespace, but it goes unread along with the foreign
    // fileobject around it, and the lack of a byte_run there is no error.
    EXPECT_TRUE(foreign.items.empty());
    EXPECT_EQ(foreign.source.image_filename, "yes");
    // The program's item under another namespace is not its item.
    EXPECT_THROW(read_text(kHead +
                           fileobject("<o:item xmlns:o=\"urn:other\" id=\"4\" ext=\".mp4\" "
                                      "size_bytes=\"9\"/>") +
                           "</dfxml>"),
                 DfxmlError);
    // The root's namespace counts as well as its name: dfxml with no namespace was accepted above,
    // dfxml under another one is not.
    EXPECT_THROW(read_text(std::string("<dfxml xmlns=\"urn:other\"/>")), DfxmlError);
}

TEST(Dfxml, MalformedOrHostileReportsAreRefusedWithAReason) {
    REQUIRE_READER();
    const std::string item = "<reelsift:item id=\"4\" ext=\".mp4\" size_bytes=\"9\"/>";
    struct Case {
        std::string text, message;
    };
    // Each message is a fragment looked for within the error's text. The numbers sit just past or
    // well past a limit: 9223372036854775808 is one more than the largest id, and
    // 99999999999999999999 does not fit in 64 unsigned bits.
    const Case cases[] = {
        {"<!DOCTYPE dfxml [<!ENTITY a \"b\">]>" + kHead + "</dfxml>", "DOCTYPE no admitido"},
        {kHead + "<source><image_filename>&#0;</image_filename></source></dfxml>", "XML no válido"},
        {kHead + "&unknown;</dfxml>", "XML no válido"},
        {kHead + "<source>", "XML no válido"},
        {kHead + std::string(100, '<') + "</dfxml>", "XML no válido"},
        {kHead +
             [] {
                 std::string deep;
                 // None of the 100 elements is closed, so the depth limit has to act before the
                 // input ends; otherwise the error would be the one for malformed XML, as with the
                 // unclosed source above.
                 for (int i = 0; i < 100; ++i)
                     deep += "<a>";
                 return deep;
             }(),
         "anidado en exceso"},
        {"<html/>", "el informe no es DFXML (raíz <html>)"},
        {kHead +
             "<fileobject><byte_runs><byte_run img_offset=\"99999999999999999999\"/></byte_runs>" +
             item + "</fileobject></dfxml>",
         "el campo img_offset está fuera de rango: '99999999999999999999'"},
        {kHead + fileobject("<reelsift:item id=\"-3\" ext=\".mp4\" size_bytes=\"9\"/>") +
             "</dfxml>",
         "el campo id no es un número entero >= 0: '-3'"},
        {kHead +
             fileobject("<reelsift:item id=\"9223372036854775808\" ext=\".mp4\" "
                        "size_bytes=\"9\"/>") +
             "</dfxml>",
         "el campo id está fuera de rango"},
        {kHead + "<fileobject>" + item + "</fileobject></dfxml>", "sin byte_run"},
        {kHead + "<source><image_size>12 MB</image_size></source></dfxml>",
         "el campo image_size no es un número"},
    };
    for (const Case& c : cases) {
        // Cut to 160 characters because some of the texts run to several hundred.
        SCOPED_TRACE(c.text.substr(0, 160));
        try {
            read_text(c.text);
            // Reached only when read_text returns. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const DfxmlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Read as a stream: a report of millions of elements that are not items is read in passing.
TEST(Dfxml, ElementsThatAreNotItemsAreNotKept) {
    REQUIRE_READER();
    std::string flood = kHead;
    // These are siblings, each closed at once, so a million of them never add to the nesting depth
    // that the test above sees refused.
    for (int i = 0; i < 1000000; ++i)
        flood += "<a/>";
    flood += fileobject("<reelsift:item id=\"4\" ext=\".mp4\" size_bytes=\"9\"/>") + "</dfxml>";
    const DfxmlReport report = read_text(flood);
    ASSERT_EQ(report.items.size(), 1u);
    EXPECT_EQ(report.items[0].id, 4);
}
