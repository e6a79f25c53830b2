/*
 * Writes a scan or recovery report as DFXML, reads such a report or a JSON-lines output back, and
 * checks that what was read fits a given source. The writer keeps a head and the items so far in
 * the file, followed by a closing part. It tracks where that part begins and rewrites it after
 * each item, progress step or final outcome. Reading goes the other way: the first non-blank byte
 * chooses between the XML reader and the line-by-line JSON reader, and both fill one contents
 * structure with items rebuilt from their id, format, offset and size. The match check then
 * compares whichever figures the report and the source both hold.
 */
#include "dfxml.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "carver/formats/registry.h"
#include "carver/io/evidence/image_formats.h"
#include "carver/platform/files.h"
#include "carver/scan/engine.h"
#include "json_value.h"

namespace reelsift::cli {

namespace {

// Length of the UTF-8 sequence that starts `text` at `i`, 0 when it is not a valid one.
std::size_t utf8_length(const std::string& text, std::size_t i) {
    // Bytes are read as unsigned because plain char may be signed, and the comparisons below need
    // values from 0 to 255.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    std::size_t n;
    unsigned cp;
    if (c < 0x80)
        return 1;
    // The lead byte gives the length and the top bits of the code point. For C3 A9, n is 2 and cp
    // starts as 3; the continuation byte then makes it (3 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // The smallest code point that needs n bytes, indexed by n. It refuses overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 that two bytes require. The test also drops surrogates,
    // values above 0x10FFFF, and FFFE and FFFF, which XML does not allow.
    const unsigned minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) || cp == 0xFFFE ||
        cp == 0xFFFF)
        return 0;
    return n;
}

// One complete line holding an element without attributes. The text is escaped but the name is
// written as given, so it must already be a valid XML name. Elements that need attributes are put
// together by hand in the callers.
std::string element(const std::string& name, const std::string& text, int indent) {
    return std::string(static_cast<std::size_t>(indent), ' ') + "<" + name + ">" +
           xml_escape(text) + "</" + name + ">\n";
}

} // namespace

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_length(text, i);
        // Only one byte is given up at a time, so reading picks up again at the next valid
        // sequence. Two stray 80 bytes give two replacement characters, and a letter after them
        // survives.
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Every case is an ASCII character, so a multi-byte sequence, whose first byte is 0xC0 or
        // more, reaches the default and is copied whole.
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        // Tabs and line ends are written as references because an XML parser turns them into
        // spaces in attribute values and changes a raw carriage return in content. As references
        // they come back unchanged through XmlReader::decode.
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

DfxmlReportWriter::DfxmlReportWriter(const std::string& path, const ReportSource& source,
                                     const std::vector<std::string>& command_line,
                                     const std::vector<std::string>& sources)
    : path_(path), out_(path) {
    // The comparison is by file identity, not by path text, so a link or another spelling of the
    // same file is caught. It uses the already opened out_, which is the very file that would be
    // written.
    for (const std::string& file : sources)
        if (platform::entry_info(file).identity == out_.identity())
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    path + ": es " +
                                        (file == sources.front()
                                             ? std::string("el archivo de origen")
                                             : "parte del origen (" + file + ")") +
                                        "; el informe no se escribe sobre él");
    // Emptying has to wait until the loop above has passed, or a report path that leads to the
    // source would destroy the evidence before being refused.
    out_.truncate();
    std::string joined;
    for (const std::string& word : command_line)
        joined += (joined.empty() ? "" : " ") + word;

    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    head += std::string("<dfxml xmlns=\"") + kDfxmlNamespace +
            "\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:reelsift=\"" +
            kReportNamespace + "\" version=\"1.2.0\">\n";
    head += "  <metadata>\n    <dc:type>Carve Report</dc:type>\n  </metadata>\n";
    head += "  <creator version=\"1.0\">\n";
    head += element("program", "reelsift-cli", 4);
    head += element("version", REELSIFT_VERSION, 4);
    head += "    <execution_environment>\n";
    head += element("command_line", joined, 6);
    head += "    </execution_environment>\n  </creator>\n";
    head += "  <source>\n";
    head += element("image_filename", source.image_filename, 4);
    // The size and digests are written only when known. A missing element leaves the matching
    // field unset when the report is read back, and check_report_matches_source then skips that
    // comparison.
    if (source.image_size)
        head += element("image_size", std::to_string(*source.image_size), 4);
    if (source.md5)
        head += "    <hashdigest type=\"md5\">" + xml_escape(*source.md5) + "</hashdigest>\n";
    if (source.sha1)
        head += "    <hashdigest type=\"sha1\">" + xml_escape(*source.sha1) + "</hashdigest>\n";
    head += "  </source>\n";
    out_.write_at(0, head.data(), head.size());
    // Items start right after the head. The closing part is written at once, so a report with no
    // items is already a complete document.
    tail_at_ = static_cast<std::streamoff>(head.size());
    write_tail();
}

bool DfxmlReportWriter::is_file(const std::string& path) const {
    return platform::entry_info(path).identity == out_.identity();
}

// The item is built in memory and written over the old closing part. An item without runs of its
// own is described by a single run made of its offset and the file's size, which read_dfxml needs
// to find the offset again.
void DfxmlReportWriter::add(const ReportFile& file) {
    const CarvedItemRecord& r = file.record;
    std::string text = "  <fileobject>\n";
    text += element("filename", file.filename, 4);
    text += element("filesize", std::to_string(file.filesize), 4);
    // One byte run per piece of the file written.
    const std::vector<ByteRun> runs =
        r.runs.empty() ? std::vector<ByteRun>{{r.offset_dec, file.filesize}} : r.runs;
    text += "    <byte_runs>\n";
    std::uint64_t file_offset = 0;
    for (const ByteRun& run : runs) {
        // Stops once the runs cover the file, so that surplus runs are left out. The second
        // condition lets an empty file still write a byte run, without which read_dfxml refuses
        // the whole report.
        if (file_offset >= file.filesize && file_offset > 0)
            break;
        // The last run is cut to what is left of the file. With filesize 100 and two runs of 60,
        // the lengths are 60 and 40. Since file_offset never passes filesize, the subtraction
        // cannot wrap.
        const std::uint64_t len = std::min(run.length, file.filesize - file_offset);
        text += "      <byte_run file_offset=\"" + std::to_string(file_offset) +
                "\" img_offset=\"" + std::to_string(run.offset) + "\" len=\"" +
                std::to_string(len) + "\"/>\n";
        file_offset += len;
    }
    text += "    </byte_runs>\n";
    if (file.digests) {
        text += "    <hashdigest type=\"sha256\">" + file.digests->sha256 + "</hashdigest>\n";
        text += "    <hashdigest type=\"md5\">" + file.digests->md5 + "</hashdigest>\n";
    }
    // Keeps the item's own id, format and size apart from filesize, which for a recovery is the
    // number of bytes written. Reading back relies on this element, not on filesize.
    text += "    <reelsift:item id=\"" + std::to_string(r.id) + "\" ext=\"" + xml_escape(r.ext) +
            "\" size_bytes=\"" + std::to_string(r.size_bytes) + "\"/>\n";
    text += "  </fileobject>\n";
    out_.write_at(static_cast<std::uint64_t>(tail_at_), text.data(), text.size());
    // The position and the count must both move before write_tail: it writes at tail_at_, so an
    // old value would overwrite the item just added, and it reports items_ in the closing element.
    tail_at_ += static_cast<std::streamoff>(text.size());
    ++items_;
    write_tail();
}

// Rewrites just the closing part, so the cost of a progress step does not grow with the number of
// items.
void DfxmlReportWriter::progress(std::uint64_t scanned_bytes) {
    scanned_bytes_ = scanned_bytes;
    write_tail();
}

// The error text is escaped on writing but the state is not, so the state has to be a plain word
// that needs no escaping inside an attribute.
void DfxmlReportWriter::finish(const std::string& state, std::uint64_t scanned_bytes,
                               const std::string& error_text) {
    state_ = state;
    scanned_bytes_ = scanned_bytes;
    error_text_ = error_text;
    write_tail();
}

// Puts the closing part at tail_at_ from the current state, counts and error text. It moves
// neither tail_at_ nor items_, so it can be called repeatedly.
void DfxmlReportWriter::write_tail() {
    std::string tail = "  <reelsift:scan state=\"" + state_ + "\" scanned_bytes=\"" +
                       std::to_string(scanned_bytes_) + "\" items=\"" + std::to_string(items_) +
                       "\"";
    tail += error_text_.empty() ? "/>\n" : ">" + xml_escape(error_text_) + "</reelsift:scan>\n";
    tail += "</dfxml>\n";
    // A shorter closing part than before leaves blanks after the root element, which XML allows.
    const std::streamoff end = tail_at_ + static_cast<std::streamoff>(tail.size());
    // Without the blanks, the end of a longer earlier closing part would remain after the root. If
    // the file once reached byte 590 and this part ends at 580, ten spaces cover the rest.
    // file_end_ keeps the larger value because the file is not shortened here.
    if (end < file_end_)
        tail.append(static_cast<std::size_t>(file_end_ - end), ' ');
    out_.write_at(static_cast<std::uint64_t>(tail_at_), tail.data(), tail.size());
    file_end_ = std::max(file_end_, end);
}

// ---- Reading -------------------------------------------------------------------------------

namespace {

// One parsed element. Text from before, between and after the children is joined into one string,
// so its position relative to them is lost. Prefixes are dropped rather than resolved, so
// reelsift:item is found as "item". A repeated attribute name keeps its last value.
struct XmlElement {
    std::string name; // without its namespace prefix
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<XmlElement>> children;

    // Gives the first direct child of that name, or null. Callers that need all the repeated
    // elements, such as hashdigest or byte_run, go through children themselves.
    const XmlElement* child(const std::string& n) const {
        for (const auto& c : children)
            if (c->name == n)
                return c.get();
        return nullptr;
    }
};

// A small non-validating XML reader: enough for well-formed reports, strict about their
// structure, with the five named entities and character references.
class XmlReader {
public:
    explicit XmlReader(const std::string& text) : s_(text) {}

    // Just one root is accepted, with blanks, comments and processing instructions around it. This
    // is what lets a report padded with spaces after its root be read.
    std::unique_ptr<XmlElement> document() {
        misc();
        if (!at("<"))
            fail("falta el elemento raíz");
        auto root = element();
        misc();
        if (i_ != s_.size())
            fail("texto tras el elemento raíz");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("XML no válido (byte " + std::to_string(i_) + "): " + what);
    }
    // Tests for a token without moving. Near the end of the text the shorter remainder simply
    // compares as different.
    bool at(const char* w) const { return s_.compare(i_, std::strlen(w), w) == 0; }
    void skip_past(const char* w) {
        const std::size_t end = s_.find(w, i_);
        if (end == std::string::npos)
            fail(std::string("falta ") + w);
        i_ = end + std::strlen(w);
    }
    void space() {
        // strchr also matches the terminating zero of its list, so the last condition keeps a NUL
        // byte from counting as a blank.
        while (i_ < s_.size() && std::strchr(" \t\r\n", s_[i_]) && s_[i_])
            ++i_;
    }
    // Skips what may stand around the root. Refusing DOCTYPE means no document can declare
    // entities of its own, which leaves decode with its fixed set.
    void misc() {
        for (;;) {
            space();
            if (at("<?"))
                skip_past("?>");
            else if (at("<!--"))
                skip_past("-->");
            else if (at("<!DOCTYPE"))
                fail("DOCTYPE no admitido");
            else
                return;
        }
    }
    static std::string local(const std::string& name) {
        const auto colon = name.find(':');
        return colon == std::string::npos ? name : name.substr(colon + 1);
    }
    std::string name() {
        const std::size_t start = i_;
        while (i_ < s_.size() && !std::strchr(" \t\r\n/>=", s_[i_]))
            ++i_;
        if (i_ == start)
            fail("falta un nombre");
        return s_.substr(start, i_ - start);
    }
    // Replaces references in a single pass, so "&amp;lt;" gives "&lt;" and not "<". The cursor has
    // not moved yet when this runs, so an error names the byte where the whole value or text
    // begins.
    std::string decode(const std::string& raw) const {
        std::string out;
        for (std::size_t k = 0; k < raw.size(); ++k) {
            if (raw[k] != '&') {
                out.push_back(raw[k]);
                continue;
            }
            const std::size_t semi = raw.find(';', k);
            if (semi == std::string::npos)
                fail("entidad sin ';'");
            const std::string ent = raw.substr(k + 1, semi - k - 1);
            static const std::map<std::string, char> named = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            if (auto it = named.find(ent); it != named.end()) {
                out.push_back(it->second);
            } else if (ent.size() > 1 && ent[0] == '#') {
                const bool hex = ent[1] == 'x';
                const std::string digits = ent.substr(hex ? 2 : 1);
                // At most eight digits keeps the number within an unsigned long in either base, so
                // stoul cannot overflow. The digit check also keeps out the signs and blanks that
                // stoul would accept.
                if (digits.empty() || digits.size() > 8 ||
                    digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                        std::string::npos)
                    fail("referencia de carácter no válida");
                unsigned long cp = std::stoul(digits, nullptr, hex ? 16 : 10);
                if (cp > 0x10FFFF)
                    fail("referencia de carácter no válida");
                char buf[4];
                int n = 0;
                // Encodes the code point as UTF-8 in one to four bytes. "&#xE9;" gives 0xE9, which
                // takes the second branch and becomes C3 A9.
                if (cp < 0x80) {
                    buf[n++] = static_cast<char>(cp);
                } else if (cp < 0x800) {
                    buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
                    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else if (cp < 0x10000) {
                    buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
                    buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
                    buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                    buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
                }
                out.append(buf, static_cast<std::size_t>(n));
            } else {
                fail("entidad desconocida &" + ent + ";");
            }
            // Continues from the semicolon, which the loop's own step then passes.
            k = semi;
        }
        return out;
    }
    // Expects the cursor on the '<' of a start tag and leaves it just past the element's end. It
    // calls itself for each child, so the depth limit of 64, with the root counted as 1, bounds
    // the stack that a deeply nested file can use. Both normal returns lower the depth again.
    std::unique_ptr<XmlElement> element() {
        if (++depth_ > 64)
            fail("anidado en exceso");
        ++i_; // '<'
        auto e = std::make_unique<XmlElement>();
        const std::string qualified = name();
        e->name = local(qualified);
        for (;;) {
            space();
            if (i_ >= s_.size())
                fail("etiqueta sin cerrar");
            if (at("/>")) {
                i_ += 2;
                --depth_;
                return e;
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            const std::string attribute = local(name());
            space();
            if (i_ >= s_.size() || s_[i_] != '=')
                fail("falta '=' tras un atributo");
            ++i_;
            space();
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
                fail("valor de atributo sin comillas");
            const char quote = s_[i_++];
            const std::size_t end = s_.find(quote, i_);
            if (end == std::string::npos)
                fail("valor de atributo sin cerrar");
            // The value is cut at its closing quote before it is decoded, so a &quot; inside it
            // cannot end it early.
            e->attributes[attribute] = decode(s_.substr(i_, end - i_));
            i_ = end + 1;
        }
        for (;;) {
            const std::size_t lt = s_.find('<', i_);
            if (lt == std::string::npos)
                fail("falta </" + qualified + ">");
            e->text += decode(s_.substr(i_, lt - i_));
            i_ = lt;
            if (at("</")) {
                i_ += 2;
                // The closing tag is compared with its prefix included, although the element keeps
                // only the local name.
                if (name() != qualified)
                    fail("se esperaba </" + qualified + ">");
                space();
                if (i_ >= s_.size() || s_[i_] != '>')
                    fail("etiqueta de cierre sin '>'");
                ++i_;
                --depth_;
                return e;
            }
            if (at("<!--")) {
                skip_past("-->");
            } else if (at("<![CDATA[")) {
                // CDATA content is taken as it stands, without decoding. The 9 and 3 are the
                // lengths of the opening and closing marks: for "<![CDATA[a&b]]>" at byte 0, the
                // content starts at 9, the cursor ends at 15, and 15 - 3 - 9 gives the three
                // characters "a&b".
                const std::size_t start = i_ + 9;
                skip_past("]]>");
                e->text += s_.substr(start, i_ - 3 - start);
            } else if (at("<?")) {
                skip_past("?>");
            } else {
                e->children.push_back(element());
            }
        }
    }

    // Held by reference, so the text must outlive the reader.
    const std::string& s_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

std::string trimmed(const std::string& text) {
    const auto a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const auto b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// Accepts digits alone, with blanks around them. stoull by itself would take "-1" and wrap it to a
// huge value, and would ignore letters after the number. An absent attribute is passed in as an
// empty string and fails here too.
std::uint64_t whole_number(const std::string& text, const char* what) {
    const std::string t = trimmed(text);
    if (t.empty() || t.size() > 20 || t.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error(std::string("informe: ") + what + " no es un número: '" + t + "'");
    return std::stoull(t);
}

// An item as a report gives it, made again from its id, format, offset and size. Its name is
// built from these when it is recovered, so a format that is not one of the table's keys (a
// path such as "/../x", say) or an id below 1 refuses the whole report.
CarvedItemRecord reported_item(std::int64_t id, const std::string& ext, std::uint64_t offset,
                               std::uint64_t size, const std::string& source) {
    if (!video_signatures().contains(ext))
        throw std::runtime_error("informe: formato desconocido \"" + ext + "\" en el elemento " +
                                 std::to_string(id));
    if (id < 1)
        throw std::runtime_error("informe: id no válido " + std::to_string(id));
    return CarvedVideoItem(id, ext, offset, size, source).to_dict();
}

ReportContents read_dfxml(const std::string& text) {
    const auto root = XmlReader(text).document();
    if (root->name != "dfxml")
        throw std::runtime_error("el informe no es DFXML (raíz <" + root->name + ">)");
    ReportContents out;
    if (const XmlElement* source = root->child("source")) {
        // The name is not trimmed, unlike the numbers and digests, because spaces at either end
        // can belong to a file name.
        if (const XmlElement* f = source->child("image_filename"))
            out.source.image_filename = f->text;
        if (const XmlElement* size = source->child("image_size"))
            out.source.image_size = whole_number(size->text, "image_size");
        for (const auto& c : source->children)
            if (c->name == "hashdigest") {
                const auto type = c->attributes.find("type");
                if (type == c->attributes.end())
                    continue;
                if (type->second == "md5")
                    out.source.md5 = trimmed(c->text);
                else if (type->second == "sha1")
                    out.source.sha1 = trimmed(c->text);
            }
    }
    for (const auto& f : root->children) {
        if (f->name != "fileobject")
            continue;
        CarvedItemRecord r;
        const XmlElement* item = f->child("item");
        const XmlElement* runs = f->child("byte_runs");
        const XmlElement* run = runs ? runs->child("byte_run") : nullptr;
        // The item's start is taken from the first byte run, so that run must carry an img_offset.
        // One incomplete fileobject refuses the whole report instead of being left out.
        if (!item || !run || !run->attributes.count("img_offset"))
            throw std::runtime_error("informe: un fileobject sin byte_run o sin su elemento "
                                     "reelsift:item");
        r.offset_dec = whole_number(run->attributes.at("img_offset"), "img_offset");
        // An id too large for the signed type turns negative in this conversion, and reported_item
        // then refuses it as below 1.
        r.id = static_cast<std::int64_t>(
            whole_number(item->attributes.count("id") ? item->attributes.at("id") : "", "id"));
        r.ext = item->attributes.count("ext") ? item->attributes.at("ext") : "";
        r.size_bytes = whole_number(
            item->attributes.count("size_bytes") ? item->attributes.at("size_bytes") : "",
            "size_bytes");
        r.source = out.source.image_filename;
        out.items.push_back(reported_item(r.id, r.ext, r.offset_dec, r.size_bytes, r.source));
        // A file in pieces: every byte run, in file order.
        std::vector<ByteRun> pieces;
        for (const auto& c : runs->children)
            if (c->name == "byte_run" && c->attributes.count("img_offset") &&
                c->attributes.count("len"))
                pieces.push_back({whole_number(c->attributes.at("img_offset"), "img_offset"),
                                  whole_number(c->attributes.at("len"), "len")});
        // A single run is not kept, since the offset and size already describe it.
        // DfxmlReportWriter::add treats empty runs the same way, as one continuous piece.
        if (pieces.size() > 1)
            out.items.back().runs = std::move(pieces);
    }
    return out;
}

// Takes one JSON object per line and ignores the kinds it does not use. Blank lines are skipped
// but still counted, so an error names the line as an editor shows it. When a kind such as
// PROGRESS repeats, the last figure stays.
ReportContents read_json_lines(const std::string& text) {
    ReportContents out;
    std::istringstream lines(text);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (trimmed(line).empty())
            continue;
        try {
            const JsonValue m = parse_json(line);
            const std::string& kind = m.at("kind").string();
            if (kind == "STATUS") {
                // "Iniciando escaneo en: {source} ({total:.2f} GB total)..."
                const std::string& t = m.at("text").string();
                // Both searches run from the end, because the source path comes earlier in the
                // text and may itself contain " (". From "a (1).dd (1.50 GB total)..." this takes
                // "1.50".
                const auto end = t.rfind(" GB total)");
                const auto open = end == std::string::npos ? end : t.rfind(" (", end);
                if (open != std::string::npos)
                    out.total_gb_text = t.substr(open + 2, end - open - 2);
            } else if (kind == "CARVED_ITEM") {
                const CarvedItemRecord r = record_of_json(m.at("record"));
                out.items.push_back(
                    reported_item(r.id, r.ext, r.offset_dec, r.size_bytes, r.source));
                // Runs are copied separately because reported_item rebuilds the record without
                // being given them.
                out.items.back().runs = r.runs;
                // No line gives the source on its own here, so the name comes from the first item
                // that has one.
                if (out.source.image_filename.empty())
                    out.source.image_filename = out.items.back().source;
            } else if (kind == "PROGRESS") {
                out.progress_total = m.at("total_bytes").unsigned_number();
            } else if (kind == "FINISHED") {
                out.scanned_bytes = m.at("scanned_bytes").unsigned_number();
            }
        } catch (const JsonError& e) {
            throw std::runtime_error("línea " + std::to_string(number) + ": " + e.what());
        }
    }
    return out;
}

} // namespace

ReportContents read_report(const std::string& path) {
    std::ifstream in(platform::fs_path(path), std::ios::binary);
    // Opening a stream need not set errno, and a zero code would read as success, so "not found"
    // stands in for it.
    if (!in)
        throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    const auto first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first != std::string::npos && text[first] == '<')
        return read_dfxml(text);
    if (first != std::string::npos && text[first] == '{')
        return read_json_lines(text);
    throw std::runtime_error(path + ": no es un informe DFXML ni una salida --json");
}

namespace {

std::string lower(std::string text) {
    // tolower is undefined for negative values other than EOF, hence the unsigned cast. Lower case
    // lets hexadecimal digests match whichever case each side was written in.
    for (char& ch : text)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

} // namespace

// Each comparison runs only when both sides have the figure, so a report that records little can
// pass with few checks. Returning normally means that no contradiction was found, not that the
// source is proven to be the same.
void check_report_matches_source(const ReportContents& report, const std::string& source_path) {
    const std::string refused = "El informe no corresponde a " + source_path + ": ";
    const std::optional<std::uint64_t> size = source_media_size(source_path);
    if (report.source.image_size && size && *report.source.image_size != *size)
        throw std::runtime_error(refused + "registra " + std::to_string(*report.source.image_size) +
                                 " bytes y el origen tiene " + std::to_string(*size));
    if (report.source.md5 || report.source.sha1) {
        const ImageDigests stored = stored_image_digests(source_path);
        if (report.source.md5 && stored.md5 && lower(*report.source.md5) != lower(*stored.md5))
            throw std::runtime_error(refused + "MD5 registrado " + *report.source.md5 +
                                     ", el del origen es " + *stored.md5);
        if (report.source.sha1 && stored.sha1 && lower(*report.source.sha1) != lower(*stored.sha1))
            throw std::runtime_error(refused + "SHA-1 registrado " + *report.source.sha1 +
                                     ", el del origen es " + *stored.sha1);
    }
    // Reaching exactly the end is a complete scan, so equality is accepted here.
    if (size && report.scanned_bytes && *report.scanned_bytes > *size)
        throw std::runtime_error(refused + "se analizaron " +
                                 std::to_string(*report.scanned_bytes) +
                                 " bytes y el origen tiene " + std::to_string(*size));
    // An item cannot start at the size itself, because the last byte of the source is at size - 1.
    for (const CarvedItemRecord& r : report.items)
        if (size && r.offset_dec >= *size)
            throw std::runtime_error(refused + "el elemento " + std::to_string(r.id) +
                                     " empieza en " + std::to_string(r.offset_dec) +
                                     ", tras el final del origen (" + std::to_string(*size) +
                                     " bytes)");
    const std::uint64_t total = source_total_bytes(source_path);
    // The total is formatted to two decimals and compared as text, since that rounded figure is
    // all the status line keeps. A total of 1610612736 bytes divides to 1.5 and becomes "1.50".
    if (report.total_gb_text &&
        *report.total_gb_text != format_fixed(static_cast<double>(total) / 1073741824.0, 2))
        throw std::runtime_error(refused + "registra " + *report.total_gb_text +
                                 " GB y el origen tiene " +
                                 format_fixed(static_cast<double>(total) / 1073741824.0, 2));
    // The progress total is in bytes, so it tells apart sources whose rounded GB figures are
    // equal.
    if (report.progress_total && *report.progress_total != total)
        throw std::runtime_error(refused + "registra " + std::to_string(*report.progress_total) +
                                 " bytes y el origen tiene " + std::to_string(total));
}

} // namespace reelsift::cli
