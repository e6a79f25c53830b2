// DFXML reports: the standard XML that forensic suites and carvers exchange. `scan --report`
// and `recover --report` write one as they go; `recover --from-report` reads one back.
//
// The file is kept well-formed at every moment: each item is written in place of the closing
// part, which is then written again after it, so a report whose program was stopped, even
// killed, still parses, and its closing element says how far the scan got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "carver/model/item_records.h"
#include "carver/platform/files.h"
#include "carver/recovery/digests.h"

namespace reelsift::cli {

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

// The files a command reads: the image at `source` (and each of its segments or parts), and
// the report it recovers from.
std::vector<KeptFile> files_read(const std::string& source,
                                 const std::optional<std::string>& from_report = std::nullopt);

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

// A report read back: its source and its items, in report order.
struct ReportContents {
    ReportSource source;
    std::vector<CarvedItemRecord> items;
    // From a --json output, which records no exact size: the STATUS text's "{total:.2f}" GB
    // figure, the PROGRESS total, and the offset the scan reached.
    std::optional<std::string> total_gb_text;
    std::optional<std::uint64_t> progress_total;
    std::optional<std::uint64_t> scanned_bytes;
};

// Reads a DFXML report (as written above) or a `scan --json` output. Throws std::runtime_error
// with a readable text when the file is neither.
ReportContents read_report(const std::string& path);

// Refuses (std::runtime_error) a report made of another source than `source_path`: by the
// recorded size, and by the recorded MD5/SHA-1 where both the report and the image hold one.
// A --json output records no exact size; its GB figure, its progress total and the offset it
// reached are compared instead.
void check_report_matches_source(const ReportContents& report, const std::string& source_path);

// Escapes text for XML content and attribute values; bytes that are not UTF-8, and control
// characters XML cannot carry, become U+FFFD.
std::string xml_escape(const std::string& text);

} // namespace reelsift::cli
