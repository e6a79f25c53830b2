/*
 * Serves a read from the chunk in memory when it starts there, and goes to the reader for whatever
 * the chunk lacks.
 */
#include "carver/io/byte_source.h"

#include <algorithm>

namespace reelsift {

Bytes EstimateSource::read(std::uint64_t at, std::size_t size) const {
    const std::uint64_t chunk_end = chunk_offset_ + chunk_.size();
    // A read starting before the chunk goes wholly to the reader, even if it runs into it.
    if (chunk_.empty() || at < chunk_offset_ || at >= chunk_end) {
        reader_->seek_to(at);
        return reader_->read(static_cast<std::int64_t>(size));
    }
    const std::size_t from = static_cast<std::size_t>(at - chunk_offset_);
    const std::size_t held = std::min(size, chunk_.size() - from);
    Bytes out(chunk_.begin() + static_cast<std::ptrdiff_t>(from),
              chunk_.begin() + static_cast<std::ptrdiff_t>(from + held));
    // With a chunk over [1000, 1100), 30 bytes at 1090 take 10 from it and 20 from the reader.
    if (held < size) {
        // The bytes past the chunk's end come from the source.
        reader_->seek_to(chunk_end);
        const Bytes rest = reader_->read(static_cast<std::int64_t>(size - held));
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

} // namespace reelsift
