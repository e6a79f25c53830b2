/*
 * Names a recovered item's output file and copies the item's bytes into it block by block. The
 * source is opened and compared with the output before the output is created, so a source that
 * cannot be opened, or that is the output itself, leaves the existing file as it was.
 */
#include "recovery_copy.h"

#include <algorithm>
#include <system_error>

#include "platform/platform.h"
#include "sector_reader.h"

namespace reelsift {

std::string recovered_file_name(const CarvedItemRecord& record) {
    return "recuperado_video_" + std::to_string(record.id) + "_" + record.offset_hex + record.ext;
}

std::uint64_t copy_item_to_file(const CarvedItemRecord& record,
                                const std::filesystem::path& out_path,
                                const CopyProgress& progress) {
    SectorAlignedReader reader(record.source);
    // Creating the output empties it: were it the image being read (an earlier recovered file
    // loaded as the source, recovered into its own folder), the item would be lost.
    if (!reader.is_raw) {
        std::error_code ec;
        // With `ec` given, equivalent answers false instead of throwing when the output does not
        // exist yet, so a new file passes.
        if (std::filesystem::equivalent(platform::fs_path(reader.read_path), out_path, ec))
            throw std::system_error(std::make_error_code(std::errc::file_exists),
                                    platform::utf8_of(out_path) +
                                        ": es el archivo de origen; no se sobrescribe");
    }
    platform::OutputFile out(platform::utf8_of(out_path));
    reader.seek(static_cast<std::int64_t>(record.offset_dec));
    std::uint64_t remaining = record.size_bytes;
    std::uint64_t written = 0;
    // If reads come back full, 2,500,000 bytes are copied as 1,048,576 + 1,048,576 + 402,848; a
    // size of 0 skips the loop and leaves an empty file.
    Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRecoveryBlock)));
    while (remaining > 0) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRecoveryBlock));
        const std::size_t got = reader.read_into(block.data(), want);
        // The source ended before the item did: the count returned is then below size_bytes.
        if (got == 0)
            break;
        out.write(block.data(), got);
        remaining -= got;
        written += got;
        if (progress)
            progress(written);
    }
    out.close();
    return written;
}

} // namespace reelsift
