// Inside the platform layer only: what each system gives the one FILE* wrapper behind
// PlainFile and OutputFile (common.cpp). Everything else about those files is the same
// everywhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "carver/platform/files.h"
#include "carver/platform/raw_device.h"

namespace reelsift::platform::detail {

[[noreturn]] void throw_errno(int code, const std::string& what);
// Refuses `path`, an entry of `kind` where a regular file was wanted, with a text that says
// what it is (std::system_error).
[[noreturn]] void refuse_entry_kind(EntryKind kind, const std::string& path);

// open_raw_device of the system itself.
std::unique_ptr<RawDevice> open_system_raw_device(const std::string& path);

// Opens `path` for buffered reading, shared with every other reader and writer; a directory
// is refused (EISDIR). Throws std::system_error.
std::FILE* open_plain_file(const std::string& path);
// Creates or empties `path` for writing. Throws std::system_error.
std::FILE* open_output_file(const std::string& path);
// fseek and ftell with 64-bit offsets: 0 on success / the position, -1 on failure (errno set).
int seek_file(std::FILE* file, std::int64_t offset, int whence);
std::int64_t tell_file(std::FILE* file);

} // namespace reelsift::platform::detail
