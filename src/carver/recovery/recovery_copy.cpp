#include "carver/recovery/recovery_copy.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "carver/io/evidence/image_formats.h"
#include "carver/io/sector_reader.h"
#include "carver/platform/files.h"

namespace reelsift {

namespace {

// The length of the UTF-8 sequence that starts at `s[i]`, 0 when it is not a valid one.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 0x2)
            return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    const bool overlong =
        (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
        return 0;
    return n;
}

bool reserved_on_windows(const std::string& name) {
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

} // namespace

std::string safe_file_name(const std::string& name, std::size_t max_bytes) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = utf8_length(name, i);
        if (n == 0) { // not UTF-8: one byte dropped for one '_'
            out += '_';
            ++i;
            continue;
        }
        const auto c = static_cast<unsigned char>(name[i]);
        if (n == 1 && (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr))
            out += '_';
        else
            out.append(name, i, n);
        i += n;
    }
    // No "..", and no leading dot (a hidden file): a run of dots becomes '_', as does a dot
    // at the start. Windows drops trailing dots and spaces: they go.
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '.' && i + 1 < out.size() && out[i + 1] == '.') {
            while (i + 1 < out.size() && out[i + 1] == '.')
                ++i;
            joined += '_';
        } else {
            joined += out[i];
        }
    }
    out = std::move(joined);
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (!out.empty() && out.front() == '.')
        out.front() = '_';
    if (out.find_first_not_of("_ ") == std::string::npos)
        return {}; // nothing of the name was left

    if (reserved_on_windows(out))
        out = "_" + out;
    if (out.size() > max_bytes) {
        // Shortened before its extension, at a character's start, keeping the extension when
        // it is short.
        const auto dot = out.rfind('.');
        const std::string ext =
            dot != std::string::npos && out.size() - dot <= 16 && out.size() - dot < max_bytes
                ? out.substr(dot)
                : std::string();
        std::size_t keep = max_bytes - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80)
            --keep;
        out = out.substr(0, keep) + ext;
    }
    return out;
}

std::string recovered_file_name(const CarvedItemRecord& record) {
    std::string base = "recuperado_video_" + std::to_string(record.id) + "_" + record.offset_hex;
    if (!record.name.empty() && base.size() + 1 < kMaxFileNameBytes) {
        const std::string name = safe_file_name(record.name, kMaxFileNameBytes - base.size() - 1);
        if (!name.empty())
            return base + "_" + name;
    }
    return base + record.ext;
}

std::filesystem::path partial_file_path(const std::filesystem::path& out_path) {
    std::filesystem::path partial = out_path;
    partial += ".part";
    return partial;
}

PartialCopyError::PartialCopyError(std::error_code code, std::string text,
                                   std::filesystem::path partial, std::uint64_t bytes_written)
    : std::system_error(code, text), text_(std::move(text)), partial_(std::move(partial)),
      written_(bytes_written) {}

namespace {

// An existing entry at `path` that is not a regular file is refused: writing there would
// follow a link planted in the folder, or fail half-way on a folder or a device.
void refuse_non_regular(const std::filesystem::path& path) {
    std::error_code ec;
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
        for (const auto& target : {out_path, partial}) {
            const auto identity = platform::entry_info(platform::utf8_of(target)).identity;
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
        std::uint64_t remaining = record.size_bytes;
        if (!record.runs.empty()) {
            // The item's bytes are its runs, read one after the other.
            auto runs = std::make_shared<RunStream>(record.runs);
            remaining = runs->size();
            reader.read_through(std::move(runs));
            reader.seek(0);
        } else {
            reader.seek_to(record.offset_dec);
        }
        std::optional<StreamHasher> hasher;
        if (digests)
            hasher.emplace(std::initializer_list<DigestAlgorithm>{DigestAlgorithm::SHA256,
                                                                  DigestAlgorithm::MD5});
        Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRecoveryBlock)));
        while (remaining > 0) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kRecoveryBlock));
            const std::size_t got = reader.read_into(block.data(), want);
            if (got == 0)
                break;
            out.write(block.data(), got);
            if (hasher)
                hasher->update(block.data(), got);
            remaining -= got;
            written += got;
            if (progress)
                progress(written);
            if (remaining > 0 && stop && stop()) {
                out.close();
                throw PartialCopyError(std::make_error_code(std::errc::operation_canceled),
                                       platform::utf8_of(partial) + ": copia interrumpida", partial,
                                       written);
            }
        }
        out.close();
        if (hasher) {
            digests->sha256 = hasher->hex(DigestAlgorithm::SHA256);
            digests->md5 = hasher->hex(DigestAlgorithm::MD5);
        }
        std::filesystem::rename(partial, out_path);
        if (unreadable_bytes)
            *unreadable_bytes =
                record.runs.empty()
                    ? reader.unreadable_bytes_in(record.offset_dec, record.offset_dec + written)
                    : reader.unreadable_bytes(); // the reader read the runs alone
    } catch (const PartialCopyError&) {
        throw;
    } catch (const std::filesystem::filesystem_error& e) {
        throw PartialCopyError(e.code(), e.what(), partial, written);
    } catch (const std::system_error& e) {
        throw PartialCopyError(e.code(), e.what(), partial, written);
    }
    return written;
}

} // namespace reelsift
