/*
 * Gives byte-wise seeking and reading over a raw device, a segmented image or a plain file, chosen
 * at construction. The position is kept in pos: raw and image reads start from it, while a plain
 * file has a position of its own that seek and read_into keep in step. Raw reads are widened to
 * whole sectors and the wanted bytes copied out. After close, raw reads give 0 bytes and the other
 * kinds throw EBADF.
 */
#include "sector_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace reelsift {

// Drops every trailing separator and upper-cases the rest, so `c:\` becomes `C:` and a path of
// separators alone becomes empty.
std::string clean_source_path(const std::string& path) {
    std::string out = path;
    while (!out.empty() && (out.back() == '\\' || out.back() == '/'))
        out.pop_back();
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool is_drive_path(const std::string& path) {
    const std::string cleaned = clean_source_path(path);
    return cleaned.size() == 2 && cleaned[1] == ':';
}

bool starts_with_device_prefix(const std::string& path) {
    return path.rfind("\\\\.\\", 0) == 0;
}

SectorAlignedReader::SectorAlignedReader(std::string path, int sector)
    : source_path(std::move(path)), sector_size(sector > 0 ? sector : 512) {
    is_drive = is_drive_path(source_path);
    // On Windows `e:\` is opened as `\\.\E:`; source_path keeps the caller's spelling for the
    // second attempt and for error messages.
    read_path = (is_drive && platform::kIsWindows) ? "\\\\.\\" + clean_source_path(source_path)
                                                   : source_path;
    is_raw = starts_with_device_prefix(read_path);
    if (is_raw) {
        try {
            raw_ = platform::open_raw_device(read_path);
        } catch (...) {
            // The unchanged path may open where the device path does not; if it does not
            // either, the first failure is the one that counts.
            std::exception_ptr first = std::current_exception();
            try {
                raw_ = platform::open_raw_device(source_path);
            } catch (...) {
                std::rethrow_exception(first);
            }
        }
    } else {
        plain_ = std::make_unique<platform::PlainFile>(read_path);
        // An evidence image is read as the medium it holds, not as the file that begins it.
        if ((segmented_ = open_segmented_image(read_path)))
            plain_.reset();
    }
    pos = 0;
}

// Takes ownership of a device opened by the caller. The reader counts as raw whatever the path
// looks like, so reads go through the sector alignment.
SectorAlignedReader::SectorAlignedReader(std::string path,
                                         std::unique_ptr<platform::RawDevice> device, int sector)
    : source_path(std::move(path)), sector_size(sector > 0 ? sector : 512), read_path(source_path),
      is_raw(true), raw_(std::move(device)) {
    is_drive = is_drive_path(source_path);
}

SectorAlignedReader::~SectorAlignedReader() {
    close();
}

std::uint64_t SectorAlignedReader::seek(std::int64_t offset, int whence) {
    auto clamp_add = [](std::uint64_t base, std::int64_t delta) -> std::uint64_t {
        if (delta < 0) {
            // Negating the lowest 64-bit value directly would overflow, so 1 is added before the
            // negation and again after it: -5 gives 4 + 1 = 5.
            const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
            // Moving back past the start stops at 0: 5 back from 3 gives 0, not a wrapped huge
            // position.
            return back >= base ? 0 : base - back;
        }
        return base + static_cast<std::uint64_t>(delta);
    };
    switch (whence) {
    case 0:
        pos = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
        break;
    case 1:
        pos = clamp_add(pos, offset);
        break;
    case 2:
        if (is_raw) {
            // A raw volume's size is never asked for: relative to the position instead.
            pos = clamp_add(pos, offset);
        } else {
            if (segmented_) {
                pos = clamp_add(segmented_->media_size(), offset);
                break;
            }
            if (!plain_)
                throw std::system_error(EBADF, std::generic_category(), source_path);
            pos = clamp_add(plain_->seek_end(), offset);
        }
        break;
    default:
        return pos;
    }
    // Only the plain file has to be moved, since the other two are told the position at each read.
    if (!is_raw && !segmented_) {
        if (!plain_)
            throw std::system_error(EBADF, std::generic_category(), source_path);
        plain_->seek(pos);
    }
    return pos;
}

Bytes SectorAlignedReader::read(std::int64_t size) {
    Bytes out;
    if (is_raw) {
        // A negative size on a raw source means one read of at most kRawReadAllCap bytes, not a
        // loop to the end.
        const std::size_t want = static_cast<std::size_t>(size < 0 ? kRawReadAllCap : size);
        out.resize(want);
        out.resize(raw_read_into(out.data(), want));
        return out;
    }
    if (!plain_ && !segmented_)
        throw std::system_error(EBADF, std::generic_category(), source_path);
    if (size >= 0) {
        out.resize(static_cast<std::size_t>(size));
        out.resize(read_into(out.data(), out.size()));
        return out;
    }
    // Everything up to the end.
    std::uint8_t block[65536];
    for (;;) {
        const std::size_t n = read_into(block, sizeof block);
        if (n == 0)
            break;
        out.insert(out.end(), block, block + n);
    }
    return out;
}

std::size_t SectorAlignedReader::read_into(std::uint8_t* buffer, std::size_t size) {
    if (is_raw)
        return raw_read_into(buffer, size);
    if (segmented_) {
        const std::size_t got = segmented_->read_at(pos, buffer, size);
        pos += got;
        return got;
    }
    if (!plain_)
        throw std::system_error(EBADF, std::generic_category(), source_path);
    std::size_t got = 0;
    // One read may return less than asked, so only a count of 0 ends the loop early.
    while (got < size) {
        const std::size_t n = plain_->read(buffer + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    pos += got;
    return got;
}

std::size_t SectorAlignedReader::raw_read_into(std::uint8_t* buffer, std::size_t size) {
    if (!raw_ || size == 0)
        return 0;
    const std::uint64_t s = static_cast<std::uint64_t>(sector_size);
    // With 512-byte sectors, pos 1000 and size 100, the read starts at 512, the wanted bytes lie
    // 488 in, and 588 needed bytes round up to 1024.
    const std::uint64_t aligned_start = pos / s * s;
    const std::uint64_t offset_in_sector = pos - aligned_start;
    const std::uint64_t needed = offset_in_sector + size;
    const std::uint64_t aligned_length = (needed + s - 1) / s * s;

    // An aligned request straight into the caller's memory needs no copy.
    const bool direct = offset_in_sector == 0 && aligned_length == size;
    std::uint8_t* target = buffer;
    if (!direct) {
        // The buffer is a member reused between calls, so two reads on one reader must not
        // overlap.
        sector_buffer_.resize(static_cast<std::size_t>(aligned_length));
        target = sector_buffer_.data();
    }
    // A failed seek or read looks like the end to the caller: 0 bytes, with pos unchanged.
    if (!raw_->seek(aligned_start))
        return 0;
    const std::int64_t got = raw_->read(target, static_cast<std::size_t>(aligned_length));
    if (got <= 0)
        return 0;
    // The device may return less than the aligned length. In the example above, 512 bytes got
    // leave 512 - 488 = 24 usable; 488 or fewer leave none.
    const std::uint64_t available = static_cast<std::uint64_t>(got) > offset_in_sector
                                        ? static_cast<std::uint64_t>(got) - offset_in_sector
                                        : 0;
    const std::size_t result = static_cast<std::size_t>(std::min<std::uint64_t>(available, size));
    if (!direct && result > 0)
        std::memcpy(buffer, target + offset_in_sector, result);
    // Moves by the bytes delivered, not the sectors read, so the next call may read the last
    // sector again.
    pos += result;
    return result;
}

// May be called more than once; the destructor calls it too.
void SectorAlignedReader::close() noexcept {
    raw_.reset();
    segmented_.reset();
    if (plain_) {
        plain_->close();
        plain_.reset();
    }
}

} // namespace reelsift
