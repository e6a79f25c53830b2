#include "carver/scan/size_estimation.h"

#include <algorithm>
#include <cstring>

#include "carver/model/item_records.h"

namespace reelsift {

namespace {

const FormatUnit* unit_of(std::string_view ext) {
    const SignatureEntry* entry = VIDEO_SIGNATURES.find(ext);
    return entry ? entry->unit : nullptr;
}

} // namespace

Bytes EstimateSource::read(std::uint64_t at, std::size_t size) const {
    const std::uint64_t chunk_end = chunk_offset_ + chunk_.size();
    if (chunk_.empty() || at < chunk_offset_ || at >= chunk_end) {
        reader_->seek_to(at);
        return reader_->read(static_cast<std::int64_t>(size));
    }
    const std::size_t from = static_cast<std::size_t>(at - chunk_offset_);
    const std::size_t held = std::min(size, chunk_.size() - from);
    Bytes out(chunk_.begin() + static_cast<std::ptrdiff_t>(from),
              chunk_.begin() + static_cast<std::ptrdiff_t>(from + held));
    if (held < size) {
        // The bytes past the chunk's end come from the source.
        reader_->seek_to(chunk_end);
        const Bytes rest = reader_->read(static_cast<std::int64_t>(size - held));
        out.insert(out.end(), rest.begin(), rest.end());
    }
    return out;
}

std::uint64_t estimate_generic_size(const EstimateSource& source, std::uint64_t start,
                                    std::string_view ext) noexcept {
    const FormatUnit* unit = unit_of(ext);
    return unit && unit->estimate ? unit->estimate(source, start) : kDefaultEstimate;
}

WalkResult walk_structure(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept {
    const FormatUnit* unit = unit_of(ext);
    if (!unit || !unit->walk)
        return WalkResult{WalkResult::End::none, start, 0, 0, 0};
    return unit->walk(reader, start);
}

WalkResult exact_extent(WalkReader& reader, std::uint64_t start, std::string_view ext) noexcept {
    WalkResult extent = walk_structure(reader, start, ext);
    if (extent.end != WalkResult::End::none && extent.size > 0)
        return extent;
    const std::uint64_t estimate = estimate_generic_size(reader.source(), start, ext);
    return WalkResult{WalkResult::End::none, start, reader.end_within(start, estimate) - start, 0,
                      0};
}

const char* exact_status(const WalkResult& extent) {
    return extent.end == WalkResult::End::complete ? "Completo" : "Truncado";
}

} // namespace reelsift
