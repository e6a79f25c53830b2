/*
 * Copies one carved item from its source into a file of its own, under a temporary name that
 * becomes the final one only at the end. Before the output is created, both names are compared
 * with the source's files and refused when they hold something other than a regular file. The
 * pieces are then read in blocks, and each block is written, hashed and reported before the next
 * is read. From the creation of the output on, a stop or a system error surfaces as
 * PartialCopyError, which tells where the partial file is and how much was written.
 */
#include "carver/recovery/recovery_copy.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "carver/io/evidence/image_formats.h"
#include "carver/io/sector_reader.h"
#include "carver/platform/files.h"

namespace reelsift {

std::string recovered_file_name(const CarvedItemRecord& record) {
    return "recuperado_video_" + std::to_string(record.id) + "_" + record.offset_hex + record.ext;
}

std::filesystem::path partial_file_path(const std::filesystem::path& out_path) {
    std::filesystem::path partial = out_path;
    partial += ".part";
    return partial;
}

// The base class copies the text before it is moved into text_. what() returns that separate copy
// because std::system_error adds the code's message to its own.
PartialCopyError::PartialCopyError(std::error_code code, std::string text,
                                   std::filesystem::path partial, std::uint64_t bytes_written)
    : std::system_error(code, text), text_(std::move(text)), partial_(std::move(partial)),
      written_(bytes_written) {}

namespace {

// An existing entry at `path` that is not a regular file is refused: writing there would
// follow a link planted in the folder, or fail half-way on a folder or a device.
void refuse_non_regular(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status looks at a link itself, not at its target, so even a link to a regular file
    // is refused. A missing entry passes.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status))
        return;
    const int code = std::filesystem::is_directory(status) ? EISDIR : EEXIST;
    throw std::system_error(code, std::generic_category(),
                            platform::utf8_of(path) + ": existe y no es un archivo regular");
}

} // namespace

std::uint64_t copy_item_to_file(const CarvedItemRecord& record,
                                const std::filesystem::path& out_path, const CopyProgress& progress,
                                const CopyStop& stop, FileDigests* digests,
                                std::uint64_t* unreadable_bytes) {
    SectorAlignedReader reader(record.source);
    const std::filesystem::path partial = partial_file_path(out_path);
    // Creating the output empties it: were it the image being read (an earlier recovered file
    // loaded as the source, recovered into its own folder), the item would be lost.
    // The same holds for every segment or part of an evidence image, by any of its names.
    if (!reader.is_raw) {
        const std::vector<std::string> sources = image_files(reader.read_path);
        // The partial name is tested too, since the source may itself be the leftover of an
        // interrupted copy.
        for (const auto& target : {out_path, partial}) {
            const auto identity = platform::entry_info(platform::utf8_of(target)).identity;
            // Only a regular file has an identity: a missing target has nothing to lose, and other
            // kinds are left to refuse_non_regular below.
            if (!identity)
                continue;
            for (const std::string& file : sources)
                if (platform::entry_info(file).identity == identity)
                    throw std::system_error(std::make_error_code(std::errc::file_exists),
                                            platform::utf8_of(target) +
                                                ": es el archivo de origen; no se sobrescribe");
        }
    }
    refuse_non_regular(out_path);
    refuse_non_regular(partial);

    platform::OutputFile out(platform::utf8_of(partial));
    std::uint64_t written = 0;
    try {
        // The item's pieces in file order (one run from its offset when it has no runs).
        const std::vector<ByteRun> runs =
            record.runs.empty() ? std::vector<ByteRun>{{record.offset_dec, record.size_bytes}}
                                : record.runs;
        std::uint64_t remaining = 0;
        for (const ByteRun& run : runs)
            remaining += run.length;
        std::optional<StreamHasher> hasher;
        if (digests)
            hasher.emplace(std::initializer_list<DigestAlgorithm>{DigestAlgorithm::SHA256,
                                                                  DigestAlgorithm::MD5});
        // Sized from the whole item, so it holds the largest request of any piece: runs of 200 and
        // 100 KiB give a 300 KiB block, and no read asks for more than 200 KiB.
        Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRecoveryBlock)));
        for (const ByteRun& run : runs) {
            reader.seek_to(run.offset);
            std::uint64_t left = run.length;
            while (left > 0) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, kRecoveryBlock));
                const std::size_t got = reader.read_into(block.data(), want);
                if (got == 0)
                    break;
                out.write(block.data(), got);
                if (hasher)
                    hasher->update(block.data(), got);
                left -= got;
                remaining -= got;
                written += got;
                if (progress)
                    progress(written);
                // remaining spans all the pieces, so stop() is not asked once the last byte is
                // written. With full reads, a 2.5 MiB item in one run can be stopped after 1 or 2
                // MiB, but after the last half it completes.
                if (remaining > 0 && stop && stop()) {
                    out.close();
                    throw PartialCopyError(std::make_error_code(std::errc::operation_canceled),
                                           platform::utf8_of(partial) + ": copia interrumpida",
                                           partial, written);
                }
            }
            if (left > 0)
                break; // the source ended inside this piece
        }
        // Closed before the rename, because Windows can refuse to rename a file that is still
        // open.
        out.close();
        if (hasher) {
            digests->sha256 = hasher->hex(DigestAlgorithm::SHA256);
            digests->md5 = hasher->hex(DigestAlgorithm::MD5);
        }
        std::filesystem::rename(partial, out_path);
        if (unreadable_bytes) {
            *unreadable_bytes = 0;
            std::uint64_t counted = 0;
            for (const ByteRun& run : runs) {
                // Counts only what reached the file. For two runs of 4096 bytes with 6000 written,
                // the first gives 4096 and the second 1904; a run after the source's end gives 0.
                const std::uint64_t n = std::min(run.length, written - counted);
                *unreadable_bytes += reader.unreadable_bytes_in(run.offset, run.offset + n);
                counted += n;
            }
        }
    } catch (const PartialCopyError&) {
        // PartialCopyError is itself a std::system_error, so its handler stands first and lets a
        // stop through unchanged.
        throw;
    } catch (const std::filesystem::filesystem_error& e) {
        throw PartialCopyError(e.code(), e.what(), partial, written);
    } catch (const std::system_error& e) {
        throw PartialCopyError(e.code(), e.what(), partial, written);
    }
    return written;
}

} // namespace reelsift
