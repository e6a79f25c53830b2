// Writing found items out as files: the names and the copy rules shared by the window and the
// command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "signatures.h"

namespace reelsift {

inline constexpr std::size_t kRecoveryBlock = 1048576; // at most 1 MiB per read

// "recuperado_video_{id}_{offset_hex}{ext}"
std::string recovered_file_name(const CarvedItemRecord& record);

// Called after each block written with the bytes written for this item so far.
using CopyProgress = std::function<void(std::uint64_t item_bytes_written)>;

// Copies the item's bytes from its source, from `offset_dec`, `size_bytes` of them or up to
// the end of the source, into `out_path` (created or emptied). A reader of its own is opened
// and closed on every way out. Returns the bytes written. Failures (the source cannot be
// opened, the file cannot be created or written) are thrown as std::system_error; what was
// written before a failure stays in the file. An output that is the source file itself is
// refused before anything is written: std::system_error with std::errc::file_exists.
std::uint64_t copy_item_to_file(const CarvedItemRecord& record,
                                const std::filesystem::path& out_path,
                                const CopyProgress& progress = {});

} // namespace reelsift
