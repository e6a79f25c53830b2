// Reports read back for `recover --from-report`: a DFXML report or a `scan --json` output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "carver/model/item_records.h"
#include "interchange/dfxml.h"

namespace reelsift::cli {

// A report read back: its source and its items, in report order.
struct ReportContents {
    interchange::ReportSource source;
    std::vector<CarvedItemRecord> items;
    // From a --json output written before its STATUS recorded the source's exact size: the
    // STATUS text's "{total:.2f}" GB figure and the PROGRESS total.
    std::optional<std::string> total_gb_text;
    std::optional<std::uint64_t> progress_total;
    std::optional<std::uint64_t> scanned_bytes; // the offset a --json output's scan reached
};

// Reads a DFXML report or a `scan --json` output, as a stream. Throws std::runtime_error with
// a readable text when the file is neither, or an item's fields are not valid.
ReportContents read_report(const std::string& path);

// Refuses (std::runtime_error) a report made of another source than `source_path`: by the
// recorded size, and by the recorded MD5/SHA-1 where both the report and the image hold one.
// An older --json output records no exact size; its GB figure, its progress total and the
// offset it reached are compared instead.
void check_report_matches_source(const ReportContents& report, const std::string& source_path);

} // namespace reelsift::cli
