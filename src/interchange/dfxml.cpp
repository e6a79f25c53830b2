/*
 * Writes a scan's results as a DFXML report and reads such a report back. The writer puts a fixed
 * head at the start and adds items where the closing part begins, rewriting that part after each
 * call, so the file is a whole XML document whenever a call has returned. The reader feeds the
 * stream to expat in blocks; its handlers keep a stack of open elements, gather one file object at
 * a time and add it to the report when it closes. An error in a handler is stored, stops the
 * parser and is thrown once expat has returned. Built without expat, reading just throws.
 */
#include "interchange/dfxml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef REELSIFT_HAVE_EXPAT
#include <expat.h>
#endif

#include "carver/platform/files.h"
#include "interchange/text.h"

namespace reelsift::interchange {

namespace {

// Whether the valid UTF-8 sequence at text[i] of length n is a character XML can carry: not a
// control character but tab, newline and carriage return, not U+FFFE or U+FFFF (EF BF BE/BF).
bool xml_char(const std::string& text, std::size_t i, std::size_t n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (n == 1)
        return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
    // Of the longer sequences only these two are refused; the caller has already checked that all
    // n bytes are there.
    return !(n == 3 && c == 0xEF && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
             static_cast<unsigned char>(text[i + 2]) >= 0xBE);
}

// Only the text is escaped, so the name must be a valid XML name as it stands.
std::string element(const std::string& name, const std::string& text, int indent) {
    return std::string(static_cast<std::size_t>(indent), ' ') + "<" + name + ">" +
           xml_escape(text) + "</" + name + ">\n";
}

} // namespace

// Fit for element text and for attribute values alike, hence both quotes. The bytes of a<b
// followed by FF FE become a&lt;b and two replacement characters, while U+FFFF, one valid sequence
// of three bytes, becomes a single one.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = utf8_sequence_length(text, i);
        if (n == 0 || !xml_char(text, i, n)) {
            // One replacement per byte that is not UTF-8, or per character XML cannot carry.
            out += "\xEF\xBF\xBD";
            i += n == 0 ? 1 : n;
            continue;
        }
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
        // Written as references because a parser turns these characters into spaces in an
        // attribute value, and a bare carriage return into a newline in text. This way a name
        // holding one reads back unchanged.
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
                                     const std::vector<KeptFile>& kept)
    : path_(path), out_(path) {
    // Files are compared by identity, not by path, so another spelling of a kept file's path is
    // recognised too. This has to come before truncate(), which would empty the very file to be
    // kept.
    for (const KeptFile& file : kept)
        if (platform::entry_info(file.path).identity == out_.identity())
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    path + ": es " + file.role +
                                        "; el informe no se escribe sobre él");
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
    // Size and digests are written only when known; a reader then finds no element rather than an
    // empty one.
    if (source.image_size)
        head += element("image_size", std::to_string(*source.image_size), 4);
    if (source.md5)
        head += "    <hashdigest type=\"md5\">" + xml_escape(*source.md5) + "</hashdigest>\n";
    if (source.sha1)
        head += "    <hashdigest type=\"sha1\">" + xml_escape(*source.sha1) + "</hashdigest>\n";
    head += "  </source>\n";
    out_.write_at(0, head.data(), head.size());
    // tail_at_ is where the closing part begins and the next item will go. Writing the closing
    // part at once makes a report without items complete too.
    tail_at_ = static_cast<std::streamoff>(head.size());
    write_tail();
}

bool DfxmlReportWriter::is_file(const std::string& path) const {
    return platform::entry_info(path).identity == out_.identity();
}

// The item overwrites the closing part, which is then written again behind it. If that part began
// at 900 and the item takes 500 bytes, the item lies at 900 and the new closing part at 1400.
void DfxmlReportWriter::add(const ReportFile& file) {
    const CarvedItemRecord& r = file.record;
    std::string text = "  <fileobject>\n";
    text += element("filename", file.filename, 4);
    text += element("filesize", std::to_string(file.filesize), 4);
    text += "    <byte_runs>\n";
    // An item without runs lies in one piece: a single run from its offset over the whole file
    // size.
    if (r.runs.empty()) {
        text += "      <byte_run file_offset=\"0\" img_offset=\"" + std::to_string(r.offset_dec) +
                "\" len=\"" + std::to_string(file.filesize) + "\"/>\n";
    } else {
        // One per run, as the item's bytes lie on the disk.
        std::uint64_t at = 0;
        // Runs of 512 bytes at 4096 and 100 bytes at 8192 get the file offsets 0 and 512, as `at`
        // sums the lengths before each.
        for (const ByteRun& run : r.runs) {
            text += "      <byte_run file_offset=\"" + std::to_string(at) + "\" img_offset=\"" +
                    std::to_string(run.offset) + "\" len=\"" + std::to_string(run.length) +
                    "\"/>\n";
            at += run.length;
        }
    }
    text += "    </byte_runs>\n";
    // Digests go in unescaped, so they must hold no markup characters.
    if (file.digests) {
        text += "    <hashdigest type=\"sha256\">" + file.digests->sha256 + "</hashdigest>\n";
        text += "    <hashdigest type=\"md5\">" + file.digests->md5 + "</hashdigest>\n";
    }
    // The runs attribute appears only for an item with a list of runs. The reader relies on it to
    // tell such an item from one in a single piece, since both have byte_run elements.
    text += "    <reelsift:item id=\"" + std::to_string(r.id) + "\" ext=\"" + xml_escape(r.ext) +
            "\" size_bytes=\"" + std::to_string(r.size_bytes) + "\"" +
            (r.name.empty() ? std::string() : " name=\"" + xml_escape(r.name) + "\"") +
            (r.modified.empty() ? std::string() : " modified=\"" + xml_escape(r.modified) + "\"") +
            (r.runs.empty() ? std::string() : " runs=\"" + std::to_string(r.runs.size()) + "\"") +
            "/>\n";
    text += "  </fileobject>\n";
    out_.write_at(static_cast<std::uint64_t>(tail_at_), text.data(), text.size());
    tail_at_ += static_cast<std::streamoff>(text.size());
    ++items_;
    write_tail();
}

// Only the closing part is rewritten; the items stay as they are.
void DfxmlReportWriter::progress(std::uint64_t scanned_bytes) {
    scanned_bytes_ = scanned_bytes;
    write_tail();
}

// The error text becomes the content of the scan element, and an empty one leaves that element
// without content.
void DfxmlReportWriter::finish(const std::string& state, std::uint64_t scanned_bytes,
                               const std::string& error_text) {
    state_ = state;
    scanned_bytes_ = scanned_bytes;
    error_text_ = error_text;
    write_tail();
}

// Say the file ends at 1000, the closing part begins at 900 and the new one is 90 bytes long. It
// ends at 990, so ten blanks follow it; without them the last bytes of the old one would stand
// after the root element and spoil the XML.
void DfxmlReportWriter::write_tail() {
    std::string tail = "  <reelsift:scan state=\"" + state_ + "\" scanned_bytes=\"" +
                       std::to_string(scanned_bytes_) + "\" items=\"" + std::to_string(items_) +
                       "\"";
    tail += error_text_.empty() ? "/>\n" : ">" + xml_escape(error_text_) + "</reelsift:scan>\n";
    tail += "</dfxml>\n";
    // A shorter closing part than before leaves blanks after the root element, which XML allows.
    const std::streamoff end = tail_at_ + static_cast<std::streamoff>(tail.size());
    if (end < file_end_)
        tail.append(static_cast<std::size_t>(file_end_ - end), ' ');
    out_.write_at(static_cast<std::uint64_t>(tail_at_), tail.data(), tail.size());
    // Never goes down, as the blanks are part of the file: after the case above it is still 1000,
    // and a later closing part is measured against that.
    file_end_ = std::max(file_end_, end);
}

// ---- Reading -------------------------------------------------------------------------------

#ifdef REELSIFT_HAVE_EXPAT

namespace {

constexpr char kSeparator = '|'; // between a namespace and a local name; no name holds it
// Limits how far stack_ can grow on a deeply nested document.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxText = 65536; // of one text kept (a path, a digest, a number)

// The elements the reader looks at; any other is passed over, its text not kept.
enum class Element {
    // Also given to a known element found in the wrong place, so that its children do not take it
    // for their proper parent.
    other,
    dfxml,
    source,
    image_filename,
    image_size,
    hashdigest,
    creator,
    execution_environment,
    command_line,
    fileobject,
    filename,
    filesize,
    byte_runs,
    byte_run,
    item,
    scan,
};

// The name comes from expat as namespace, separator and local name, or as the local name alone.
// DFXML names count in their own namespace or in none, `item` and `scan` only in the report's, and
// anything else is `other`.
Element element_of(std::string_view qualified) {
    const auto bar = qualified.rfind(kSeparator);
    const std::string_view ns = bar == std::string_view::npos ? "" : qualified.substr(0, bar);
    const std::string_view local =
        bar == std::string_view::npos ? qualified : qualified.substr(bar + 1);
    if (ns == kReportNamespace) {
        if (local == "item")
            return Element::item;
        if (local == "scan")
            return Element::scan;
        return Element::other;
    }
    if (!ns.empty() && ns != kDfxmlNamespace)
        return Element::other;
    // An element added to the enum needs a row here, and its cases in start() and, if it has text,
    // in end().
    static constexpr std::pair<std::string_view, Element> names[] = {
        {"dfxml", Element::dfxml},
        {"source", Element::source},
        {"image_filename", Element::image_filename},
        {"image_size", Element::image_size},
        {"hashdigest", Element::hashdigest},
        {"creator", Element::creator},
        {"execution_environment", Element::execution_environment},
        {"command_line", Element::command_line},
        {"fileobject", Element::fileobject},
        {"filename", Element::filename},
        {"filesize", Element::filesize},
        {"byte_runs", Element::byte_runs},
        {"byte_run", Element::byte_run},
    };
    for (const auto& [name, e] : names)
        if (local == name)
            return e;
    return Element::other;
}

std::string trimmed(const std::string& text) {
    const auto a = text.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return {};
    const auto b = text.find_last_not_of(" \t\r\n");
    return text.substr(a, b - a + 1);
}

// A whole number >= 0 of a report's field; the error names the field.
std::uint64_t whole_number(const std::string& text, const char* field) {
    // Blanks around the number are allowed. A sign, a decimal point or an empty text is refused,
    // so a missing attribute passed on as "" ends in the same error.
    const std::string t = trimmed(text);
    if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos)
        throw DfxmlError(std::string("informe: el campo ") + field +
                         " no es un número entero >= 0: '" + t.substr(0, 64) + "'");
    std::uint64_t value = 0;
    for (const char c : t) {
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tested before multiplying, as the product could wrap round. After 1844674407370955161 a
        // last digit of 5 gives exactly UINT64_MAX and passes; with a 6 the limit drops to ...160
        // and the number is refused.
        if (value > (UINT64_MAX - digit) / 10)
            throw DfxmlError(std::string("informe: el campo ") + field + " está fuera de rango: '" +
                             t.substr(0, 64) + "'");
        value = value * 10 + digit;
    }
    return value;
}

// Reads one document, then is spent: the parser is not reset and read() moves the report out. It
// cannot be copied, as it owns the parser and the parser holds its address.
class Reader {
public:
    Reader() : parser_(XML_ParserCreateNS(nullptr, kSeparator)) {
        if (!parser_)
            throw std::bad_alloc();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Reader::on_start, &Reader::on_end);
        XML_SetCharacterDataHandler(parser_, &Reader::on_text);
        XML_SetStartDoctypeDeclHandler(parser_, &Reader::on_doctype);
        XML_SetEntityDeclHandler(parser_, &Reader::on_entity);
    }
    ~Reader() { XML_ParserFree(parser_); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    DfxmlReport read(std::istream& in) {
        char block[65536];
        for (;;) {
            in.read(block, sizeof block);
            const std::streamsize got = in.gcount();
            if (got == 0 && in.bad())
                throw DfxmlError("informe: no se pudo leer");
            // A short block marks the end of the input. A document of exactly 65536 bytes gets a
            // second, empty block, since expat must be told of the end to notice a document cut
            // short.
            const bool last = got < static_cast<std::streamsize>(sizeof block);
            if (XML_Parse(parser_, block, static_cast<int>(got), last) == XML_STATUS_ERROR)
                fail();
            if (last)
                break;
        }
        if (!seen_root_)
            throw DfxmlError("el informe no es DFXML (falta el elemento raíz)");
        return std::move(report_);
    }

private:
    [[noreturn]] void fail() {
        // A handler's own error comes first; expat would report it only as a stopped parse.
        if (failure_)
            std::rethrow_exception(failure_);
        throw DfxmlError("XML no válido (byte " + std::to_string(XML_GetCurrentByteIndex(parser_)) +
                         "): " + XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    // Stops the parser with `failure` (handlers must not throw through expat's C frames).
    void stop(std::exception_ptr failure) {
        // The first failure is kept, being the cause. XML_FALSE makes the stop final, so XML_Parse
        // returns an error and read() goes on to fail().
        if (!failure_)
            failure_ = failure;
        XML_StopParser(parser_, XML_FALSE);
    }
    template <class F> static void guarded(void* self, F&& body) {
        Reader& r = *static_cast<Reader*>(self);
        // Expat may still call a handler or two after it was stopped, and by then the state may be
        // half changed.
        if (r.failure_)
            return;
        try {
            body(r);
        } catch (...) {
            r.stop(std::current_exception());
        }
    }

    // Refused as soon as the declaration starts, so a report cannot define entities of its own.
    // The five built into XML, such as &amp;, still work.
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        guarded(self, [](Reader&) { throw DfxmlError("XML no válido: DOCTYPE no admitido"); });
    }
    static void on_entity(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                          const XML_Char*, const XML_Char*, const XML_Char*) {
        guarded(self, [](Reader&) { throw DfxmlError("XML no válido: entidad no admitida"); });
    }

    // Expat passes names and values in turn, ended by a null pointer. The values last only as long
    // as the handler call, so callers copy what they keep.
    static const char* attribute(const XML_Char** attributes, const char* name) {
        for (const XML_Char** a = attributes; *a; a += 2)
            if (std::strcmp(a[0], name) == 0)
                return a[1];
        return nullptr;
    }

    // Gives the enclosing element in both handlers: start() asks before it pushes the new element,
    // end() after it has popped the closed one.
    Element parent() const { return stack_.empty() ? Element::other : stack_.back(); }

    static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        guarded(self, [&](Reader& r) { r.start(name, attributes); });
    }
    void start(std::string_view qualified, const XML_Char** attributes) {
        Element e = element_of(qualified);
        if (stack_.size() >= kMaxDepth)
            throw DfxmlError("XML no válido: anidado en exceso");
        // An empty stack means the root. In the message, rfind() + 1 skips the namespace; with no
        // separator npos + 1 is 0 and the whole name is shown.
        if (stack_.empty()) {
            if (e != Element::dfxml)
                throw DfxmlError("el informe no es DFXML (raíz <" +
                                 std::string(qualified.substr(qualified.rfind(kSeparator) + 1)) +
                                 ">)");
            seen_root_ = true;
        }
        const Element up = parent();
        // Counted before the push: 0 for the root, 1 for its direct children.
        const std::size_t depth = stack_.size();
        // Only the elements in their places count: a <filename> in a <source> is not a file's.
        bool keep_text = false;
        switch (e) {
        case Element::source:
        case Element::creator:
        case Element::fileobject:
        case Element::scan:
            if (depth != 1)
                e = Element::other;
            // Tested after the check of the depth, so a misplaced fileobject resets nothing. For a
            // real one all state of the item before is cleared, or its digests and runs could pass
            // to this one.
            if (e == Element::fileobject) {
                item_ = DfxmlItem{};
                have_item_ = have_run_ = item_in_pieces_ = false;
                runs_.clear();
                sha256_.reset();
                md5_.reset();
            } else if (e == Element::scan) {
                if (const char* state = attribute(attributes, "state"))
                    report_.scan_state = state;
                if (const char* scanned = attribute(attributes, "scanned_bytes"))
                    report_.scanned_bytes = whole_number(scanned, "scanned_bytes");
                keep_text = true;
            }
            break;
        // Outside a source these keep their kind, but their text is not kept, and end() stores
        // nothing without it.
        case Element::image_filename:
        case Element::image_size:
            keep_text = up == Element::source;
            break;
        case Element::hashdigest:
            keep_text = up == Element::source || up == Element::fileobject;
            if (keep_text) {
                // Without a type the text is still gathered, but end() finds no digest to store it
                // as.
                const char* type = attribute(attributes, "type");
                hash_type_ = type ? type : "";
            }
            break;
        case Element::execution_environment:
            if (up != Element::creator)
                e = Element::other;
            break;
        case Element::command_line:
            keep_text = up == Element::execution_environment;
            break;
        case Element::filename:
        case Element::filesize:
            keep_text = up == Element::fileobject;
            break;
        case Element::byte_runs:
            if (up != Element::fileobject)
                e = Element::other;
            break;
        case Element::byte_run:
            if (up == Element::byte_runs) {
                const char* offset = attribute(attributes, "img_offset");
                // The first run with an offset says where the item begins; later ones leave that
                // alone.
                if (offset && !have_run_) {
                    item_.offset = whole_number(offset, "img_offset");
                    have_run_ = true;
                }
                // Every run is kept until the item says whether it lies in pieces.
                const char* length = attribute(attributes, "len");
                if (offset && length) {
                    // At most 1048576 runs for each fileobject, which bounds the memory a single
                    // one can take.
                    if (runs_.size() >= kMaxRuns)
                        throw DfxmlError("informe: un fileobject de más de " +
                                         std::to_string(kMaxRuns) + " byte_run");
                    runs_.push_back(
                        {whole_number(offset, "img_offset"), whole_number(length, "len")});
                }
            }
            break;
        case Element::item:
            if (up == Element::fileobject) {
                const char* id = attribute(attributes, "id");
                const char* ext = attribute(attributes, "ext");
                const char* size = attribute(attributes, "size_bytes");
                const std::uint64_t n = whole_number(id ? id : "", "id");
                // The id is stored signed, so the upper half of the unsigned range is refused.
                // `id` is not null here, as a missing one has already failed in whole_number().
                if (n > static_cast<std::uint64_t>(INT64_MAX))
                    throw DfxmlError("informe: el campo id está fuera de rango: '" +
                                     std::string(id) + "'");
                item_.id = static_cast<std::int64_t>(n);
                item_.ext = ext ? ext : "";
                item_.size_bytes = whole_number(size ? size : "", "size_bytes");
                if (const char* name = attribute(attributes, "name"))
                    item_.name = name;
                if (const char* modified = attribute(attributes, "modified"))
                    item_.modified = modified;
                // Only the presence of the attribute counts; its number is not compared with the
                // runs read.
                item_in_pieces_ = attribute(attributes, "runs") != nullptr;
                have_item_ = true;
            }
            break;
        case Element::dfxml:
            if (depth != 0)
                e = Element::other;
            break;
        case Element::other:
            break;
        }
        // Pushed whatever its kind, `other` included, so that each closing tag pops its own
        // element.
        stack_.push_back(e);
        // There is one buffer for all levels, so a child drops what its parent had gathered, and
        // end() then turns keeping off. Text is thus stored only for elements without children.
        text_.clear();
        keeping_ = keep_text;
    }

    static void on_text(void* self, const XML_Char* text, int length) {
        // Expat may deliver one text in several pieces, for instance at the end of a block, so it
        // is appended and stored only in end().
        guarded(self, [&](Reader& r) {
            if (!r.keeping_)
                return;
            // Checked before the piece is added. The message repeats the value of kMaxText and has
            // to change with it.
            if (r.text_.size() + static_cast<std::size_t>(length) > kMaxText)
                throw DfxmlError("informe: un texto de más de 65536 bytes");
            r.text_.append(text, static_cast<std::size_t>(length));
        });
    }

    static void on_end(void* self, const XML_Char*) {
        guarded(self, [](Reader& r) { r.end(); });
    }
    void end() {
        // The stack cannot be empty: expat pairs the tags, and after a start() that failed no
        // handler body runs any more.
        const Element e = stack_.back();
        stack_.pop_back();
        const Element up = parent();
        if (keeping_) {
            // Names, paths and the command line are stored as they stand, as blanks may belong to
            // them; digests are trimmed.
            switch (e) {
            case Element::image_filename:
                report_.source.image_filename = text_;
                break;
            case Element::image_size:
                report_.source.image_size = whole_number(text_, "image_size");
                break;
            case Element::hashdigest:
                if (up == Element::source && hash_type_ == "md5")
                    report_.source.md5 = trimmed(text_);
                else if (up == Element::source && hash_type_ == "sha1")
                    report_.source.sha1 = trimmed(text_);
                else if (up == Element::fileobject && hash_type_ == "sha256")
                    sha256_ = trimmed(text_);
                else if (up == Element::fileobject && hash_type_ == "md5")
                    md5_ = trimmed(text_);
                break;
            case Element::command_line:
                report_.command_line = text_;
                break;
            case Element::filename:
                item_.filename = text_;
                break;
            case Element::filesize:
                item_.filesize = whole_number(text_, "filesize");
                break;
            case Element::scan:
                report_.scan_text = text_;
                break;
            default:
                break;
            }
        }
        if (e == Element::fileobject) {
            // An item without a position or a record of its own fails the whole report instead of
            // being left out.
            if (!have_item_ || !have_run_)
                throw DfxmlError("informe: un fileobject sin byte_run o sin su elemento "
                                 "reelsift:item");
            // Both digests or none: with only one of them the item counts as having no digests.
            if (sha256_ && md5_)
                item_.digests = FileDigests{*sha256_, *md5_};
            // An item in one piece keeps an empty list, just as the writer was given it, although
            // its single byte_run was read.
            if (item_in_pieces_)
                item_.runs = std::move(runs_);
            // A moved-from vector holds nothing certain, so it is emptied outright.
            runs_.clear();
            report_.items.push_back(std::move(item_));
        }
        text_.clear();
        keeping_ = false;
    }

    XML_Parser parser_;
    // The first error thrown in a handler; once set, the handlers do nothing more.
    std::exception_ptr failure_;
    DfxmlReport report_;
    std::vector<Element> stack_;
    bool seen_root_ = false;
    std::string text_;     // of the element open now, when it is one whose text is kept
    bool keeping_ = false; // text_ is being kept
    std::string hash_type_;
    DfxmlItem item_; // of the fileobject open now
    bool have_item_ = false;
    bool have_run_ = false;
    bool item_in_pieces_ = false; // its reelsift:item counts its runs
    std::vector<ByteRun> runs_;   // of the fileobject open now
    static constexpr std::size_t kMaxRuns = 1 << 20;
    std::optional<std::string> sha256_;
    std::optional<std::string> md5_;
};

} // namespace

// Lets a caller ask first, as read_dfxml() exists in both builds but only throws in the other.
bool dfxml_reading_available() {
    return true;
}

// A new Reader for each call, so nothing carries over from one report to the next. A report that
// breaks a rule throws DfxmlError, and no partial result is returned.
DfxmlReport read_dfxml(std::istream& in) {
    Reader reader;
    return reader.read(in);
}

#else

bool dfxml_reading_available() {
    return false;
}

// Throws without touching the stream, so the caller can still read it as something else.
DfxmlReport read_dfxml(std::istream&) {
    throw DfxmlError("esta versión del programa no lee informes DFXML: use como informe la "
                     "salida de scan --json");
}

#endif

} // namespace reelsift::interchange
