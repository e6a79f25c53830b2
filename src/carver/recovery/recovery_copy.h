// Writing found items out as files: the names and the copy rules shared by the window and the
// command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "carver/model/item_records.h"
#include "carver/recovery/digests.h"

namespace reelsift {

inline constexpr std::size_t kRecoveryBlock = 1048576; // at most 1 MiB per read

// "recuperado_video_{id}_{offset_hex}{ext}"
std::string recovered_file_name(const CarvedItemRecord& record);

// The name an output is written under until it is complete: "{name}.part". A file under its
// final name is therefore always whole.
std::filesystem::path partial_file_path(const std::filesystem::path& out_path);

// Called after each block written with the bytes written for this item so far.
using CopyProgress = std::function<void(std::uint64_t item_bytes_written)>;
// Asked after each block; true ends the copy there (the command line's SIGINT, say).
using CopyStop = std::function<bool()>;

// A copy that failed or was stopped after its output was created. The bytes copied so far stay
// in `partial_path()` ("NAME.part"); the final name is never given to it. The code is the
// failure's own (std::errc::operation_canceled for a stop), and what() its own text.
class PartialCopyError : public std::system_error {
public:
    PartialCopyError(std::error_code code, std::string text, std::filesystem::path partial,
                     std::uint64_t bytes_written);
    const char* what() const noexcept override { return text_.c_str(); }
    const std::filesystem::path& partial_path() const { return partial_; }
    std::uint64_t bytes_written() const { return written_; }
    bool stopped() const { return code() == std::errc::operation_canceled; }

private:
    std::string text_;
    std::filesystem::path partial_;
    std::uint64_t written_;
};

// Copies the item's bytes from its source, from `offset_dec`, `size_bytes` of them or up to
// the end of the source (or, for an item in pieces, its runs one after the other), into
// `out_path`: written as partial_file_path(out_path), renamed to
// `out_path` once complete (an existing regular file of that name is replaced). An existing
// `out_path` that is not a regular file (a folder, a link, a device) is refused. A reader of
// its own is opened and closed on every way out. Returns the bytes written.
// Failures before the output exists (the source cannot be opened, a refused output) are thrown
// as they are, std::system_error for the system's; failures after it, and a stop, as
// PartialCopyError. An output that is the source file itself is refused before anything is
// written: std::system_error with std::errc::file_exists.
// With `digests`, the SHA-256 and MD5 of the bytes written are computed from the same blocks
// as they are written (the file is not read back).
// On a raw volume, sectors that cannot be read are written as zeros, so every offset inside
// the file stays right; `unreadable_bytes`, when given, receives how many of the file's bytes
// they are (0: the file is complete).
std::uint64_t copy_item_to_file(const CarvedItemRecord& record,
                                const std::filesystem::path& out_path,
                                const CopyProgress& progress = {}, const CopyStop& stop = {},
                                FileDigests* digests = nullptr,
                                std::uint64_t* unreadable_bytes = nullptr);

} // namespace reelsift
