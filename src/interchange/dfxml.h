// DFXML reports: the standard XML that forensic suites and carvers exchange. `scan --report`
// and `recover --report` write one as they go; `recover --from-report` reads one back.
//
// The file is kept well-formed at every moment: each item is written in place of the closing
// part, which is then written again after it, so a report whose program was stopped, even
// killed, still parses, and its closing element says how far the scan got.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "carver/model/item_records.h"
#include "carver/platform/files.h"
#include "carver/recovery/digests.h"

namespace reelsift::interchange {

inline constexpr const char* kDfxmlNamespace =
    "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
inline constexpr const char* kReportNamespace = "urn:reelsift:dfxml"; // the program's own elements

// What a report records about its source, to recognise it again later.
struct ReportSource {
    std::string image_filename;
    std::optional<std::uint64_t> image_size; // bytes of media, when known
    std::optional<std::string> md5;          // digests the image itself stores (EWF)
    std::optional<std::string> sha1;
};

// One fileobject: a found item, and for a recovery the file written from it.
struct ReportFile {
    CarvedItemRecord record;
    std::string filename;       // the recovered file's name
    std::uint64_t filesize = 0; // estimated size (scan) or bytes written (recovery)
    std::optional<FileDigests> digests;
};

// A file that a report must never be written over, and what it is ("el archivo de origen").
struct KeptFile {
    std::string path;
    std::string role;
};

class DfxmlReportWriter {
public:
    // Creates (or empties) `path` and writes the report's head. A `path` that names one of
    // the `kept` files, by any name, is refused before a byte of it changes, as is a `path`
    // that is not a regular file. Throws std::system_error; failed writes are
    // platform::WriteError.
    DfxmlReportWriter(const std::string& path, const ReportSource& source,
                      const std::vector<std::string>& command_line,
                      const std::vector<KeptFile>& kept);
    DfxmlReportWriter(const DfxmlReportWriter&) = delete;
    DfxmlReportWriter& operator=(const DfxmlReportWriter&) = delete;

    // Whether `path` names this report's file (by any name).
    bool is_file(const std::string& path) const;

    void add(const ReportFile& file);
    // How far the scan has got; written into the closing element at once.
    void progress(std::uint64_t scanned_bytes);
    // The outcome: state "finished" or "error" (with the error's text).
    void finish(const std::string& state, std::uint64_t scanned_bytes,
                const std::string& error_text = {});

private:
    void write_tail();

    std::string path_;
    platform::RewritableFile out_;
    std::streamoff tail_at_ = 0;  // where the closing part begins
    std::streamoff file_end_ = 0; // the longest the file has been
    std::string state_ = "running";
    std::uint64_t scanned_bytes_ = 0;
    std::uint64_t items_ = 0;
    std::string error_text_;
};

// Escapes text for XML content and attribute values; each byte that is not UTF-8, and each
// character XML cannot carry (controls but tab, newline and carriage return; U+FFFE, U+FFFF),
// becomes U+FFFD. Tab, newline and carriage return are written as character references, so that
// they come back as they were from attribute values too.
std::string xml_escape(const std::string& text);

// ---- Reading -------------------------------------------------------------------------------

struct DfxmlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A fileobject as read: what its byte run and the program's own item element say.
struct DfxmlItem {
    std::int64_t id = 0;
    std::string ext;
    std::uint64_t offset = 0; // the first byte run's img_offset
    std::uint64_t size_bytes = 0;
    std::string filename;
    std::optional<std::uint64_t> filesize;
    std::optional<FileDigests> digests; // when it holds both
    // Known to a scan of free space only: the original name and time, and the runs on the
    // disk (every byte_run, in file order) when the item lies in more than one.
    std::string name;
    std::string modified;
    std::vector<ByteRun> runs;
};

struct DfxmlReport {
    ReportSource source;
    std::vector<DfxmlItem> items;          // in report order
    std::string command_line;              // the creator's command line, words joined by spaces
    std::optional<std::string> scan_state; // the closing element's state
    std::optional<std::uint64_t> scanned_bytes;
    std::string scan_text; // an error's text
};

// False in a build without an XML reader (the Windows cross build): read_dfxml then refuses.
bool dfxml_reading_available();

// Reads a report as a stream: the memory it takes grows with the items it holds, not with the
// size of the file or its other elements. Elements are matched by namespace and local name
// (the DFXML namespace, or none, for DFXML's elements). Throws DfxmlError with a readable text
// on malformed XML, a DOCTYPE, nesting deeper than 64, or a number that is not one.
DfxmlReport read_dfxml(std::istream& in);

} // namespace reelsift::interchange
