#include "carver/io/evidence/image_formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "carver/platform/files.h"

#ifdef REELSIFT_HAVE_LIBEWF
#include <libewf.h>
#include <zlib.h>
#endif

namespace reelsift {

namespace {

constexpr std::uint8_t kEwfSignature[8] = {'E', 'V', 'F', 0x09, 0x0D, 0x0A, 0xFF, 0x00};

std::size_t read_fully(platform::PlainFile& file, std::uint64_t offset, void* buffer,
                       std::size_t size) {
    file.seek(offset);
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = file.read(static_cast<std::uint8_t*>(buffer) + got, size - got);
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

std::string file_name_of(const std::string& path) {
    return platform::utf8_of(platform::fs_path(path).filename());
}

// ---- Split raw: NAME.001, NAME.002, ... (or .000 first) --------------------------------------

struct SplitName {
    std::string stem; // the path up to the number
    std::size_t width = 0;
    unsigned long first = 0;
};

std::optional<SplitName> split_name_of(const std::string& path) {
    std::size_t digits = 0;
    while (digits < path.size() &&
           std::isdigit(static_cast<unsigned char>(path[path.size() - 1 - digits])))
        ++digits;
    if (digits < 2 || digits > 6 || digits == path.size() || path[path.size() - 1 - digits] != '.')
        return std::nullopt;
    const unsigned long number = std::stoul(path.substr(path.size() - digits));
    if (number > 1)
        return std::nullopt;
    return SplitName{path.substr(0, path.size() - digits), digits, number};
}

std::string part_path(const SplitName& name, unsigned long number) {
    std::string digits = std::to_string(number);
    if (digits.size() < name.width)
        digits.insert(0, name.width - digits.size(), '0');
    return name.stem + digits;
}

// The highest part number beside the first part, found by listing its folder (0 when none).
unsigned long last_part_number(const SplitName& name) {
    const std::filesystem::path stem = platform::fs_path(name.stem);
    const std::string prefix = platform::utf8_of(stem.filename());
    std::filesystem::path folder = stem.parent_path();
    if (folder.empty())
        folder = ".";
    unsigned long last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = platform::utf8_of(entry.path().filename());
        if (file.size() != prefix.size() + name.width ||
            file.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string digits = file.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos)
            last = std::max(last, std::stoul(digits));
    }
    return last;
}

class SplitRawImage final : public SegmentedImage {
public:
    explicit SplitRawImage(const SplitName& name) {
        unsigned long number = name.first;
        for (;; ++number) {
            const std::string path = part_path(name, number);
            const auto size = platform::regular_file_size(path);
            if (!size)
                break;
            parts_.push_back({path, starts_.empty() ? 0 : starts_.back() + sizes_.back(), *size});
            starts_.push_back(parts_.back().start);
            sizes_.push_back(*size);
        }
        // A part missing in the middle: a later number is there although this one is not.
        if (last_part_number(name) > number - 1)
            throw std::runtime_error("Falta la parte " + file_name_of(part_path(name, number)) +
                                     " de la imagen dividida " + file_name_of(parts_[0].path));
        // Every part but the last has the first part's size; a shorter one has lost bytes.
        for (std::size_t i = 1; i + 1 < parts_.size(); ++i)
            if (parts_[i].size != parts_[0].size)
                throw std::runtime_error(
                    "Parte dañada de la imagen dividida: " + file_name_of(parts_[i].path) + " (" +
                    std::to_string(parts_[i].size) + " bytes; las demás, " +
                    std::to_string(parts_[0].size) + ")");
        if (parts_.size() > 1 && parts_.back().size > parts_[0].size)
            throw std::runtime_error(
                "Parte dañada de la imagen dividida: " + file_name_of(parts_.back().path) +
                " (mayor que las anteriores)");
        size_ = parts_.back().start + parts_.back().size;
    }

    std::uint64_t media_size() const override { return size_; }

    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) override {
        std::size_t got = 0;
        while (got < size && offset < size_) {
            const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
            const std::size_t index = static_cast<std::size_t>(it - starts_.begin()) - 1;
            const Part& part = parts_[index];
            if (open_index_ != index) {
                open_.reset();
                open_ = std::make_unique<platform::PlainFile>(part.path);
                open_index_ = index;
            }
            const std::uint64_t within = offset - part.start;
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - got, part.size - within));
            const std::size_t n =
                read_fully(*open_, within, static_cast<std::uint8_t*>(buffer) + got, want);
            if (n < want)
                throw std::runtime_error("Parte dañada de la imagen dividida: " +
                                         file_name_of(part.path) + " (se acorta al leerla)");
            got += n;
            offset += n;
        }
        return got;
    }

    std::vector<std::string> segments() const override {
        std::vector<std::string> out;
        for (const Part& p : parts_)
            out.push_back(p.path);
        return out;
    }

private:
    struct Part {
        std::string path;
        std::uint64_t start;
        std::uint64_t size;
    };
    std::vector<Part> parts_;
    std::vector<std::uint64_t> starts_;
    std::vector<std::uint64_t> sizes_;
    std::uint64_t size_ = 0;
    std::unique_ptr<platform::PlainFile> open_;
    std::size_t open_index_ = SIZE_MAX;
};

// ---- EWF -------------------------------------------------------------------------------------

// The name libewf gives the segment after `path` (E01 ... E99, EAA ... ZZZ).
std::string next_segment_path(const std::string& path) {
    std::string next = path;
    std::size_t i = next.size();
    while (i > 0 && next.size() - i < 2) {
        char& c = next[i - 1];
        if (c == '9') {
            c = '0';
            --i;
            continue;
        }
        if (c == 'Z' || c == 'z') {
            c = c == 'Z' ? 'A' : 'a';
            --i;
            continue;
        }
        ++c;
        return next;
    }
    return next + "+1";
}

#ifdef REELSIFT_HAVE_LIBEWF

std::uint64_t le(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::string ewf_error_text(libewf_error_t* error) {
    char text[2048] = "";
    if (error) {
        libewf_error_sprint(error, text, sizeof text);
        libewf_error_free(&error);
    }
    // libewf prints a backtrace, one line per call; the last line is the cause.
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    if (const auto nl = out.rfind('\n'); nl != std::string::npos)
        out = out.substr(nl + 1);
    return out;
}

// The sections of one segment file, walked by their descriptors: a segment whose chain of
// sections is broken (truncated, overwritten) is damaged, and the last segment of a complete
// set ends with "done" where every other ends with "next". The tables tell how many chunks of
// the medium each segment holds.
struct SegmentLayout {
    std::uint64_t chunks = 0;
    bool last = false; // ends with "done"
};

SegmentLayout walk_segment(const std::string& path, unsigned expected_number) {
    platform::PlainFile file(path);
    const std::uint64_t size = file.seek_end();
    const auto damaged = [&](const std::string& why) {
        return std::runtime_error("Segmento dañado de la imagen EWF: " + file_name_of(path) + " (" +
                                  why + ")");
    };
    std::uint8_t header[13];
    if (read_fully(file, 0, header, sizeof header) != sizeof header ||
        std::memcmp(header, kEwfSignature, 8) != 0)
        throw damaged("sin la firma EWF");
    if (le(header + 9, 2) != expected_number)
        throw damaged("es el segmento " + std::to_string(le(header + 9, 2)) + ", se esperaba el " +
                      std::to_string(expected_number));
    SegmentLayout layout;
    std::uint64_t at = 13;
    for (int guard = 0; guard < 1000000; ++guard) {
        std::uint8_t d[76];
        if (at + sizeof d > size || read_fully(file, at, d, sizeof d) != sizeof d)
            throw damaged("acaba a mitad de una sección, en el byte " + std::to_string(at));
        if (adler32(1, d, 72) != le(d + 72, 4))
            throw damaged("sección con la suma de verificación errónea en el byte " +
                          std::to_string(at));
        const std::string type(reinterpret_cast<const char*>(d),
                               strnlen(reinterpret_cast<const char*>(d), 16));
        const std::uint64_t next = le(d + 16, 8);
        if (type == "done" || type == "next") {
            // The closing section is the file's last bytes: one met before them (a damaged
            // type) would hide the sections after it.
            if (at + sizeof d != size)
                throw damaged("sección final \"" + type + "\" en el byte " + std::to_string(at) +
                              ", antes del final del archivo");
            layout.last = type == "done";
            return layout;
        }
        if (type == "table") {
            std::uint8_t entries[4];
            if (read_fully(file, at + 76, entries, 4) != 4)
                throw damaged("tabla incompleta");
            layout.chunks += le(entries, 4);
        }
        if (next <= at || next > size)
            throw damaged("la sección del byte " + std::to_string(at) +
                          " apunta fuera del archivo");
        at = next;
    }
    throw damaged("demasiadas secciones");
}

class EwfImage final : public SegmentedImage {
public:
    explicit EwfImage(const std::string& path) {
        // Opening parses the segments' headers, whose dates libewf converts with the C
        // library's time zone state; readers opened on several threads at once (the scan's
        // readers, a preview) take turns here. Reading afterwards touches only this handle.
        static std::mutex open_mutex;
        const std::lock_guard lock(open_mutex);
        libewf_error_t* error = nullptr;
        char** names = nullptr;
        int count = 0;
        // The other segments are found by the naming scheme (.E01, .E02, ...); a file of
        // another name, told by its signature alone, is read as the only segment.
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &error) ==
            1) {
            for (int i = 0; i < count; ++i)
                segments_.emplace_back(names[i]);
            libewf_glob_free(names, count, nullptr);
        } else {
            libewf_error_free(&error);
            segments_.push_back(path);
        }
        if (segments_.empty())
            throw std::runtime_error("Imagen EWF sin segmentos: " + path);

        // libewf itself reads a set with a segment missing as if the data were there: the set
        // is checked here first, and a missing or damaged segment named.
        std::uint64_t chunk_start = 0;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const SegmentLayout layout = walk_segment(segments_[i], static_cast<unsigned>(i + 1));
            chunk_starts_.push_back(chunk_start);
            chunk_start += layout.chunks;
            if (layout.last && i + 1 < segments_.size())
                throw std::runtime_error(
                    "Segmento dañado de la imagen EWF: " + file_name_of(segments_[i + 1]) +
                    " (sigue al último segmento)");
            if (!layout.last && i + 1 == segments_.size())
                throw std::runtime_error("Falta el segmento " +
                                         file_name_of(next_segment_path(segments_[i])) +
                                         " de la imagen EWF " + file_name_of(segments_[0]));
        }

        std::vector<char*> argv;
        for (std::string& s : segments_)
            argv.push_back(s.data());
        if (libewf_handle_initialize(&handle_, &error) != 1)
            throw std::runtime_error("libewf: " + ewf_error_text(error));
        if (libewf_handle_open(handle_, argv.data(), static_cast<int>(argv.size()),
                               LIBEWF_OPEN_READ, &error) != 1) {
            const std::string text = ewf_error_text(error);
            libewf_handle_free(&handle_, nullptr);
            throw std::runtime_error("Imagen EWF ilegible: " + file_name_of(segments_[0]) + ": " +
                                     text);
        }
        size64_t media = 0;
        std::uint32_t chunk = 0;
        if (libewf_handle_get_media_size(handle_, &media, &error) != 1 ||
            libewf_handle_get_chunk_size(handle_, &chunk, &error) != 1) {
            const std::string text = ewf_error_text(error);
            close();
            throw std::runtime_error("Imagen EWF ilegible: " + file_name_of(segments_[0]) + ": " +
                                     text);
        }
        media_size_ = media;
        chunk_size_ = chunk ? chunk : 32768;
        // The medium libewf reports must be the one the chunk tables hold: a damaged volume or
        // header section can leave it at 0 bytes (or any size) while the data is all there.
        // The size is the volume section's, which the first segment carries.
        const std::uint64_t chunks = chunk_start;
        const std::uint64_t held = media_size_ / chunk_size_ + (media_size_ % chunk_size_ != 0);
        if (held != chunks) {
            close();
            throw std::runtime_error(
                "Segmento dañado de la imagen EWF: " + file_name_of(segments_[0]) +
                " (el medio de " + std::to_string(media_size_) + " bytes no corresponde a los " +
                std::to_string(chunks) + " bloques de sus tablas)");
        }
    }

    ~EwfImage() override { close(); }

    std::uint64_t media_size() const override { return media_size_; }

    std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t size) override {
        if (offset >= media_size_ || size == 0)
            return 0;
        libewf_error_t* error = nullptr;
        const ssize_t got =
            libewf_handle_read_random(handle_, buffer, size, static_cast<off64_t>(offset), &error);
        if (got < 0)
            throw std::runtime_error("Error al leer la imagen EWF " +
                                     file_name_of(segment_at(offset)) + " en el byte " +
                                     std::to_string(offset) + ": " + ewf_error_text(error));
        // A chunk whose stored checksum does not match its data: the segment holding it is
        // damaged. libewf records it and hands back the data anyway; the scan must not go on.
        std::uint32_t errors = 0;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &errors, nullptr) == 1 &&
            errors > 0) {
            std::uint64_t sector = 0;
            std::uint64_t count = 0;
            libewf_handle_get_checksum_error(handle_, 0, &sector, &count, nullptr);
            std::uint32_t bytes_per_sector = 512;
            libewf_handle_get_bytes_per_sector(handle_, &bytes_per_sector, nullptr);
            const std::uint64_t at = sector * bytes_per_sector;
            throw std::runtime_error(
                "Segmento dañado de la imagen EWF: " + file_name_of(segment_at(at)) +
                " (suma de verificación errónea en el byte " + std::to_string(at) +
                " de la imagen)");
        }
        return static_cast<std::size_t>(got);
    }

    std::vector<std::string> segments() const override { return segments_; }

    ImageDigests stored_digests() {
        ImageDigests out;
        std::uint8_t md5[16];
        std::uint8_t sha1[20];
        if (libewf_handle_get_md5_hash(handle_, md5, sizeof md5, nullptr) == 1)
            out.md5 = hex(md5, sizeof md5);
        if (libewf_handle_get_sha1_hash(handle_, sha1, sizeof sha1, nullptr) == 1)
            out.sha1 = hex(sha1, sizeof sha1);
        return out;
    }

private:
    static std::string hex(const std::uint8_t* p, std::size_t n) {
        static const char* const digits = "0123456789abcdef";
        std::string out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(digits[p[i] >> 4]);
            out.push_back(digits[p[i] & 15]);
        }
        return out;
    }

    const std::string& segment_at(std::uint64_t media_offset) const {
        const std::uint64_t chunk = media_offset / chunk_size_;
        const auto it = std::upper_bound(chunk_starts_.begin(), chunk_starts_.end(), chunk);
        const std::size_t index = it == chunk_starts_.begin()
                                      ? 0
                                      : static_cast<std::size_t>(it - chunk_starts_.begin()) - 1;
        return segments_[std::min(index, segments_.size() - 1)];
    }

    void close() noexcept {
        if (handle_) {
            libewf_handle_close(handle_, nullptr);
            libewf_handle_free(&handle_, nullptr);
            handle_ = nullptr;
        }
    }

    std::vector<std::string> segments_;
    std::vector<std::uint64_t> chunk_starts_; // first chunk of each segment
    libewf_handle_t* handle_ = nullptr;
    std::uint64_t media_size_ = 0;
    std::uint32_t chunk_size_ = 32768;
};

#endif // REELSIFT_HAVE_LIBEWF

} // namespace

bool ewf_supported() {
#ifdef REELSIFT_HAVE_LIBEWF
    return true;
#else
    return false;
#endif
}

ImageKind image_kind(const std::string& path) {
    // Only a regular file can be an image of either kind; a pipe or a device is read as it is,
    // and is not opened a second time here.
    if (!platform::regular_file_size(path))
        return ImageKind::Plain;
    std::uint8_t head[8] = {};
    {
        platform::PlainFile file(path);
        if (read_fully(file, 0, head, sizeof head) == sizeof head &&
            std::memcmp(head, kEwfSignature, sizeof head) == 0)
            return ImageKind::Ewf;
    }
    if (const auto name = split_name_of(path))
        if (last_part_number(*name) > name->first)
            return ImageKind::SplitRaw;
    return ImageKind::Plain;
}

std::unique_ptr<SegmentedImage> open_segmented_image(const std::string& path) {
    switch (image_kind(path)) {
    case ImageKind::Plain:
        return nullptr;
    case ImageKind::SplitRaw:
        return std::make_unique<SplitRawImage>(*split_name_of(path));
    case ImageKind::Ewf:
#ifdef REELSIFT_HAVE_LIBEWF
        return std::make_unique<EwfImage>(path);
#else
        throw std::runtime_error("Esta versión del programa no lee imágenes EWF (E01): " + path);
#endif
    }
    return nullptr;
}

std::vector<std::string> image_files(const std::string& path) {
    std::vector<std::string> out{path};
    try {
        switch (image_kind(path)) {
        case ImageKind::Plain:
            break;
        case ImageKind::SplitRaw: {
            const SplitName name = *split_name_of(path);
            const unsigned long last = last_part_number(name);
            for (unsigned long n = name.first; n <= last; ++n)
                if (const std::string part = part_path(name, n); part != path)
                    out.push_back(part);
            break;
        }
        case ImageKind::Ewf:
            // By the naming scheme, as the segments are found when the image is opened: each
            // name after the one given while a file of that name exists, and those before it.
            for (std::string at = path;;) {
                at = next_segment_path(at);
                if (at.find('+') != std::string::npos || !platform::regular_file_size(at))
                    break;
                out.push_back(at);
            }
#ifdef REELSIFT_HAVE_LIBEWF
            {
                libewf_error_t* error = nullptr;
                char** names = nullptr;
                int count = 0;
                if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count,
                                &error) == 1) {
                    for (int i = 0; i < count; ++i)
                        if (std::find(out.begin(), out.end(), names[i]) == out.end())
                            out.emplace_back(names[i]);
                    libewf_glob_free(names, count, nullptr);
                } else {
                    libewf_error_free(&error);
                }
            }
#endif
            break;
        }
    } catch (const std::exception&) {
        // A file that cannot be read is the only file there is to keep.
    }
    return out;
}

ImageDigests stored_image_digests(const std::string& path) {
#ifdef REELSIFT_HAVE_LIBEWF
    if (platform::regular_file_size(path) && image_kind(path) == ImageKind::Ewf)
        return EwfImage(path).stored_digests();
#else
    (void)path;
#endif
    return {};
}

} // namespace reelsift
