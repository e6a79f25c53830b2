#include "carver/io/sector_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "carver/platform/process.h"

namespace reelsift {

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
    : source_path(std::move(path)), sector_size(512) {
    is_drive = is_drive_path(source_path);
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
        _open_raw_volume(sector);
    } else {
        if (sector > 0)
            sector_size = sector;
        plain_ = std::make_unique<platform::PlainFile>(read_path);
        // An evidence image is read as the medium it holds, not as the file that begins it.
        if ((segmented_ = open_segmented_image(read_path)))
            plain_.reset();
    }
    pos = 0;
}

void SectorAlignedReader::_open_raw_volume(int sector) {
    const std::size_t own = raw_->logical_sector_size();
    sector_size = sector > 0 ? sector : (own > 0 && own <= (1u << 20) ? int(own) : 512);
    length_ = raw_->length();
}

SectorAlignedReader::SectorAlignedReader(std::string path,
                                         std::unique_ptr<platform::RawDevice> device, int sector)
    : source_path(std::move(path)), sector_size(512), read_path(source_path), is_raw(true),
      raw_(std::move(device)) {
    is_drive = is_drive_path(source_path);
    _open_raw_volume(sector);
}

SectorAlignedReader::~SectorAlignedReader() {
    close();
}

namespace {

// No file or volume reaches past the largest signed 64-bit offset, which is all the system's
// seek takes: a position beyond it is past every source's end.
constexpr std::uint64_t kLargestFileOffset = std::uint64_t(INT64_MAX);

// `base` moved by `delta`, kept within 0 and the largest offset.
std::uint64_t clamp_add(std::uint64_t base, std::int64_t delta) {
    if (delta < 0) {
        const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
        return back >= base ? 0 : base - back;
    }
    const std::uint64_t ahead = static_cast<std::uint64_t>(delta);
    return ahead > UINT64_MAX - base ? UINT64_MAX : base + ahead;
}

} // namespace

void SectorAlignedReader::read_through(std::shared_ptr<const RunStream> stream) {
    stream_ = std::move(stream);
    stream_pos_ = 0;
}

std::uint64_t SectorAlignedReader::seek_to(std::uint64_t offset) {
    if (stream_)
        return stream_pos_ = offset;
    return _seek_source_to(offset);
}

std::uint64_t SectorAlignedReader::seek(std::int64_t offset, int whence) {
    if (!stream_)
        return _seek_source(offset, whence);
    switch (whence) {
    case 0:
        stream_pos_ = offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
        break;
    case 1:
        stream_pos_ = clamp_add(stream_pos_, offset);
        break;
    case 2:
        stream_pos_ = clamp_add(stream_->size(), offset);
        break;
    default:
        break;
    }
    return stream_pos_;
}

std::uint64_t SectorAlignedReader::_seek_source_to(std::uint64_t offset) {
    pos = offset;
    beyond_reach_ = pos > kLargestFileOffset;
    if (!is_raw && !segmented_) {
        if (!plain_)
            throw std::system_error(EBADF, std::generic_category(), source_path);
        if (!beyond_reach_) {
            try {
                plain_->seek(pos);
            } catch (const std::system_error& e) {
                // An offset the file system cannot hold (EINVAL) lies past the file's end.
                if (e.code() != std::errc::invalid_argument)
                    throw;
                beyond_reach_ = true;
            }
        }
    }
    return pos;
}

std::uint64_t SectorAlignedReader::_seek_source(std::int64_t offset, int whence) {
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
    return _seek_source_to(pos);
}

Bytes SectorAlignedReader::read(std::int64_t size) {
    Bytes out;
    if (stream_) {
        const std::uint64_t left = stream_->size() - std::min(stream_pos_, stream_->size());
        const std::size_t want = static_cast<std::size_t>(
            size < 0 ? std::min<std::uint64_t>(left, kRawReadAllCap) : std::uint64_t(size));
        out.resize(want);
        out.resize(read_into(out.data(), want));
        return out;
    }
    if (is_raw) {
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
    if (!stream_)
        return _read_source_into(buffer, size);
    std::size_t got = 0;
    while (got < size) {
        const ByteRun piece = stream_->piece_at(stream_pos_);
        if (piece.length == 0)
            break; // the stream's end
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.length, size - got));
        _seek_source_to(piece.offset);
        const std::size_t n = _read_source_into(buffer + got, want);
        got += n;
        stream_pos_ += n;
        if (n < want)
            break; // the source ends first
    }
    return got;
}

std::size_t SectorAlignedReader::_read_source_into(std::uint8_t* buffer, std::size_t size) {
    if (is_raw)
        return raw_read_into(buffer, size);
    if (segmented_) {
        const std::size_t got = segmented_->read_at(pos, buffer, size);
        pos += got;
        return got;
    }
    if (!plain_)
        throw std::system_error(EBADF, std::generic_category(), source_path);
    if (beyond_reach_)
        return 0;
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = plain_->read(buffer + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    pos += got;
    return got;
}

// One request to the volume; false when it fails. `got` is what came back (0 at the end).
bool SectorAlignedReader::_read_span(std::uint64_t at, std::uint8_t* target, std::size_t length,
                                     std::size_t& got) {
    got = 0;
    if (!raw_->seek(at))
        return false;
    const std::int64_t n = raw_->read(target, length);
    if (n < 0)
        return false;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(n), length));
    return true;
}

void SectorAlignedReader::_remember_unreadable(std::uint64_t from, std::uint64_t to) {
    if (length_)
        to = std::min(to, *length_);
    if (to <= from)
        return;
    unreadable_.add(from, to);
    new_unreadable_.push_back({from, to - from});
}

std::vector<ByteRun> SectorAlignedReader::unreadable_runs() const {
    return unreadable_.runs();
}

std::uint64_t SectorAlignedReader::unreadable_bytes() const {
    return unreadable_.total();
}

std::uint64_t SectorAlignedReader::unreadable_bytes_in(std::uint64_t from, std::uint64_t to) const {
    return unreadable_.total_in(from, to);
}

std::vector<ByteRun> SectorAlignedReader::take_new_unreadable() {
    std::vector<ByteRun> out;
    out.swap(new_unreadable_);
    return out;
}

std::size_t SectorAlignedReader::raw_read_into(std::uint8_t* buffer, std::size_t size) {
    if (!raw_ || size == 0 || pos > kLargestFileOffset)
        return 0;
    // The end of the volume, when it tells its length: nothing at or beyond it.
    if (length_) {
        if (pos >= *length_)
            return 0;
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *length_ - pos));
    }
    const std::uint64_t s = static_cast<std::uint64_t>(sector_size);
    const std::uint64_t aligned_start = pos / s * s;
    const std::uint64_t offset_in_sector = pos - aligned_start;
    const std::uint64_t needed = offset_in_sector + size;
    const std::uint64_t aligned_length = (needed + s - 1) / s * s;

    // An aligned request straight into the caller's memory needs no copy.
    const bool direct = offset_in_sector == 0 && aligned_length == size;
    std::uint8_t* target = buffer;
    if (!direct) {
        sector_buffer_.resize(static_cast<std::size_t>(aligned_length));
        target = sector_buffer_.data();
    }
    std::size_t got = 0;
    const bool ok =
        _read_span(aligned_start, target, static_cast<std::size_t>(aligned_length), got);
    // A failed request, or one that ends short before the volume's known end: some sector in
    // it cannot be read. Read the span again sector by sector; each unreadable one is zeros.
    if (!ok || (length_ && got < needed && aligned_start + got < *length_)) {
        read_failed_ = true;
        std::uint64_t readable_end = 0; // end of the last sector that could be read
        std::vector<std::uint64_t> failed;
        for (std::uint64_t at = 0; at < aligned_length; at += s) {
            std::size_t n = 0;
            if (_read_span(aligned_start + at, target + at, static_cast<std::size_t>(s), n) &&
                n > 0) {
                if (n < s)
                    std::memset(target + at + n, 0, static_cast<std::size_t>(s - n));
                readable_end = at + n;
                if (n < s)
                    break; // the volume ends inside this sector
            } else {
                std::memset(target + at, 0, static_cast<std::size_t>(s));
                failed.push_back(at);
            }
        }
        // Without a length to tell the end by, failing sectors after the last readable one
        // are taken for the end of the volume; those before it are unreadable.
        const std::uint64_t end = length_ ? aligned_length : readable_end;
        for (const std::uint64_t at : failed)
            if (at < end)
                _remember_unreadable(aligned_start + at, aligned_start + at + s);
        got = static_cast<std::size_t>(
            length_ ? std::min<std::uint64_t>(aligned_length, *length_ - aligned_start)
                    : readable_end);
    }
    if (got == 0)
        return 0;
    const std::uint64_t available = got > offset_in_sector ? got - offset_in_sector : 0;
    const std::size_t result = static_cast<std::size_t>(std::min<std::uint64_t>(available, size));
    if (!direct && result > 0)
        std::memcpy(buffer, target + offset_in_sector, result);
    pos += result;
    return result;
}

void SectorAlignedReader::close() noexcept {
    raw_.reset();
    segmented_.reset();
    if (plain_) {
        plain_->close();
        plain_.reset();
    }
}

} // namespace reelsift
