// Evidence image formats read behind SectorAlignedReader: EWF images (one segment named, the
// others found beside it) and split raw images (the first part named, NAME.001). The kind is
// told by the file's own bytes: an EWF segment begins with its signature; a raw image has
// none, so a part numbered 001 with its 002 beside it opens as a split raw image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reelsift {

// Whether this build reads EWF images (libewf); the Windows builds have no libewf.
bool ewf_supported();

// An image made of several files, read as one medium. Reads fail with std::runtime_error or
// std::system_error naming the segment at fault, never with a silent short read.
class SegmentedImage {
public:
    virtual ~SegmentedImage() = default;
    virtual std::uint64_t media_size() const = 0;
    // Reads up to `size` bytes at `offset`; fewer only at the end of the medium.
    virtual std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) = 0;
    virtual std::vector<std::string> segments() const = 0;
};

enum class ImageKind { Plain, Ewf, SplitRaw };

// What `path` is: an EWF segment (by its signature), the first part of a split raw image,
// or a plain file. Throws std::system_error when it cannot be read.
ImageKind image_kind(const std::string& path);

// Opens an EWF or split raw image; nothing for a plain file. Throws, naming the segment, when a
// segment is missing or damaged, and with a clear text when EWF is not supported here.
std::unique_ptr<SegmentedImage> open_segmented_image(const std::string& path);

// Every file the image at `path` is made of, by name, `path` first: the segments of an EWF
// image or the parts of a split raw image that lie beside it, complete or not; `path` alone
// for a plain file. Never throws: a set that cannot be opened still names its files.
std::vector<std::string> image_files(const std::string& path);

// The digests an image stores of its own media (EWF acquisition MD5/SHA-1), where it holds them.
struct ImageDigests {
    std::optional<std::string> md5;
    std::optional<std::string> sha1;
};
ImageDigests stored_image_digests(const std::string& path);

} // namespace reelsift
