/*
 * Builds disk images in which video clips lie whole or in pieces among noise and photo-like
 * clusters, and records where each piece went. lay_out copies the clips into PlacedVideo entries
 * and drives a Writer, which appends to the image and adds byte runs to the video; bytes_of_runs
 * puts a video together again from those runs. Within lay_out, one seeded Noise supplies both
 * filler bytes and random lengths, so adding, dropping or reordering a draw changes what follows
 * it.
 */
#include "fragments.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "clips.h"

namespace reelsift::test {

namespace {

struct ClipKind {
    const char* name;
    const char* ext;
    const char* codecs; // ffmpeg's output options
};

// A moving pattern (so pieces of one clip differ) with a tone.
constexpr ClipKind kKinds[] = {
    {"mp4", ".mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"mov", ".mov", "-c:v mpeg4 -c:a aac -f mov"},
    {"3gp", ".3gp", "-c:v h263 -s 352x288 -c:a aac -ar 8000 -ac 1"},
    {"avi", ".avi", "-c:v mpeg4 -c:a mp2"},
    {"mkv", ".mkv", "-c:v libx264 -pix_fmt yuv420p -c:a aac"},
    {"webm", ".mkv", "-c:v libvpx -b:v 600k -c:a libvorbis"},
    {"wmv", ".wmv", "-c:v wmv2 -c:a wmav2"},
    {"flv", ".flv", "-c:v flv -c:a mp3 -ar 44100"},
    {"mpg", ".mpg", "-c:v mpeg2video -c:a mp2 -f mpeg"},
    {"ts", ".ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac -f mpegts"},
    {"m2ts", ".ts", "-c:v libx264 -pix_fmt yuv420p -c:a aac -f mpegts -mpegts_m2ts_mode 1"},
};

class Noise {
public:
    explicit Noise(std::uint32_t seed) : engine_(seed) {}
    void append(Bytes& out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(static_cast<std::uint8_t>(engine_()));
    }
    std::size_t between(std::size_t lo, std::size_t hi) {
        // Both ends are included. The mapping from engine output to range is the library's own, so
        // one seed may lay out differently with another standard library.
        return std::uniform_int_distribution<std::size_t>(lo, hi)(engine_);
    }

private:
    std::mt19937 engine_;
};

// Writes pieces of videos onto an image whose clusters start at multiples of `cluster`.
class Writer {
public:
    // Between calls the image's size is a multiple of the cluster size: noise comes in whole
    // clusters and piece fills up its last one. The Noise is held by reference and must outlive
    // the Writer.
    Writer(std::size_t cluster, Noise& noise) : cluster_(cluster), noise_(noise) {}
    void noise_clusters(std::size_t n) { noise_.append(image, n * cluster_); }
    // A photo's first cluster: a JPEG header, then noise.
    void photo_start() {
        static constexpr std::uint8_t kHeader[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',
                                                   'F',  'I',  'F',  0x00, 0x01, 0x01};
        const std::size_t at = image.size();
        noise_clusters(1);
        std::copy(std::begin(kHeader), std::end(kHeader), image.begin() + std::ptrdiff_t(at));
    }
    // A cluster of a photo's entropy-coded data: every 0xFF byte followed by a stuffed zero.
    void photo_data() {
        const std::size_t at = image.size();
        noise_clusters(1);
        // The inner ++i steps onto the zero just written, so the scan goes on behind it. A 0xFF in
        // the last byte has no room for its zero and becomes 0xFE below.
        for (std::size_t i = at; i + 1 < image.size(); ++i)
            if (image[i] == 0xFF)
                image[++i] = 0x00;
        if (image.back() == 0xFF)
            image.back() = 0xFE;
    }
    // The next `clusters` clusters of `video` (fewer at its end) from where it was left.
    void piece(PlacedVideo& video, std::size_t& at, std::size_t clusters) {
        // With 4096-byte clusters, the third cluster of a 10000-byte clip takes 1808 bytes and is
        // filled with 2288 of noise; the run counts the 1808 alone.
        const std::size_t n = std::min(video.bytes.size() - at, clusters * cluster_);
        if (n == 0)
            return;
        const std::uint64_t offset = image.size();
        image.insert(image.end(), video.bytes.begin() + std::ptrdiff_t(at),
                     video.bytes.begin() + std::ptrdiff_t(at + n));
        at += n;
        if (const std::size_t slack = image.size() % cluster_)
            noise_.append(image, cluster_ - slack); // the rest of the last cluster
        // A piece that directly follows the video's last run extends it, so a new run starts where
        // something lies between.
        if (!video.runs.empty() && video.runs.back().offset + video.runs.back().length == offset)
            video.runs.back().length += n;
        else
            video.runs.push_back({offset, n});
    }
    std::size_t clusters_of(const PlacedVideo& video) const {
        return (video.bytes.size() + cluster_ - 1) / cluster_;
    }

    Bytes image;

private:
    std::size_t cluster_;
    Noise& noise_;
};

} // namespace

std::vector<Clip> container_clips(const std::filesystem::path& folder, double seconds) {
    std::filesystem::create_directories(folder);
    const std::string input =
        "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds) +
        " -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds);
    std::vector<Clip> clips;
    for (const ClipKind& kind : kKinds) {
        const std::filesystem::path out = folder / (std::string("clip.") + kind.name);
        // A clip already in the folder is read back whatever `seconds` says, so one folder should
        // serve a single length.
        Bytes bytes = std::filesystem::exists(out) ? read_file(out.string())
                                                   : make_clip(out, input + " " + kind.codecs);
        clips.push_back({kind.name, kind.ext, std::move(bytes)});
    }
    return clips;
}

const char* layout_name(Layout layout) {
    switch (layout) {
    case Layout::gaps:
        return "gaps";
    case Layout::alternating:
        return "alternating";
    case Layout::index_after:
        return "index-after";
    case Layout::overwritten:
        return "overwritten";
    case Layout::photo_gaps:
        return "photo-gaps";
    case Layout::photo_tails:
        return "photo-tails";
    case Layout::steps:
        return "steps";
    }
    return "?";
}

FragmentedImage lay_out(Layout layout, const std::vector<Clip>& clips, std::size_t cluster,
                        std::uint32_t seed) {
    Noise noise(seed);
    Writer w(cluster, noise);
    FragmentedImage out;
    for (const Clip& clip : clips)
        out.videos.push_back({clip.name, clip.ext, clip.bytes, {}, 0});
    w.noise_clusters(noise.between(2, 5));
    switch (layout) {
    case Layout::gaps:
    case Layout::photo_gaps:
    case Layout::photo_tails:
        for (PlacedVideo& video : out.videos) {
            // Two to four pieces of about equal length, gaps of one to four clusters.
            const std::size_t total = w.clusters_of(video);
            const std::size_t pieces = std::min<std::size_t>(total, noise.between(2, 4));
            std::size_t at = 0;
            for (std::size_t p = 0; p < pieces; ++p) {
                // The share is rounded up and the last piece takes what is left: 10 clusters in 4
                // pieces go as 3, 3, 3, 1. With 5 clusters it is 2, 2, 1 and then nothing, though
                // the gap is still written.
                w.piece(video, at, p + 1 == pieces ? total : (total + pieces - 1) / pieces);
                std::size_t gap = noise.between(1, 4);
                // photo_tails needs two clusters, the end of one photo and the start of the next,
                // so a drawn gap of 1 becomes 2. A gap of 4 is photo data, photo start and 2 of
                // noise.
                if (layout == Layout::photo_tails) {
                    w.photo_data();
                    gap = std::max<std::size_t>(gap, 2) - 1;
                }
                if (layout != Layout::gaps) {
                    w.photo_start();
                    --gap;
                }
                w.noise_clusters(gap);
            }
        }
        break;
    case Layout::alternating:
        for (std::size_t i = 0; i < out.videos.size(); i += 2) {
            PlacedVideo& a = out.videos[i];
            PlacedVideo* b = i + 1 < out.videos.size() ? &out.videos[i + 1] : nullptr;
            std::size_t at_a = 0;
            std::size_t at_b = 0;
            while (at_a < a.bytes.size() || (b && at_b < b->bytes.size())) {
                // A finished video writes nothing here, so the longer one runs on and its
                // remaining pieces join into one run.
                w.piece(a, at_a, noise.between(1, 4));
                if (b)
                    w.piece(*b, at_b, noise.between(1, 4));
                else
                    w.noise_clusters(noise.between(1, 3));
            }
            w.noise_clusters(noise.between(1, 3));
        }
        break;
    case Layout::steps:
        // Fixed steps of eight clusters: clips of 20 and 10 clusters go as 8, 8, 8, 2, 4. An odd
        // last clip is written whole after the loop.
        for (std::size_t i = 0; i + 1 < out.videos.size(); i += 2) {
            PlacedVideo& a = out.videos[i];
            PlacedVideo& b = out.videos[i + 1];
            std::size_t at_a = 0;
            std::size_t at_b = 0;
            while (at_a < a.bytes.size() || at_b < b.bytes.size()) {
                w.piece(a, at_a, 8);
                w.piece(b, at_b, 8);
            }
            w.noise_clusters(noise.between(1, 3));
        }
        if (out.videos.size() % 2 == 1) {
            std::size_t at = 0;
            w.piece(out.videos.back(), at, w.clusters_of(out.videos.back()));
        }
        break;
    case Layout::index_after:
        for (PlacedVideo& video : out.videos) {
            // Logical order head, body, tail; on the image body, a gap, head and tail.
            const std::size_t total = w.clusters_of(video);
            if (total < 3)
                throw std::invalid_argument("clip " + video.name + " too short to lay out");
            // Head is one cluster, tail a fifth but at least one, body the rest: 12 clusters make
            // 1, 9 and 2, and the minimum of 3 makes 1, 1 and 1.
            const std::size_t tail = std::max<std::size_t>(1, total / 5);
            const std::size_t body = total - 1 - tail;
            std::size_t at = cluster;
            w.piece(video, at, body);
            const ByteRun body_run = video.runs.back();
            video.runs.clear();
            w.noise_clusters(noise.between(1, 4));
            std::size_t head_at = 0;
            w.piece(video, head_at, 1);
            w.piece(video, at, tail);
            // Back into file order: head, body, tail.
            const ByteRun head_and_tail = video.runs.back();
            // The tail was written right behind the head, so piece joined them into one run; it is
            // split here at the cluster border.
            video.runs = {{head_and_tail.offset, cluster},
                          body_run,
                          {head_and_tail.offset + cluster, head_and_tail.length - cluster}};
            w.noise_clusters(noise.between(1, 4));
        }
        break;
    case Layout::overwritten:
        for (PlacedVideo& video : out.videos) {
            const std::size_t total = w.clusters_of(video);
            if (total < 3)
                throw std::invalid_argument("clip " + video.name + " too short to lay out");
            std::size_t at = 0;
            w.piece(video, at, total);
            // The middle cluster; with at least 3 it is neither the first nor the last, so it
            // holds clip bytes throughout. video.bytes keeps the undamaged content.
            video.damaged = video.runs.front().offset + (total / 2) * cluster;
            Bytes lost;
            noise.append(lost, cluster);
            std::copy(lost.begin(), lost.end(), w.image.begin() + std::ptrdiff_t(video.damaged));
            w.noise_clusters(noise.between(1, 4));
        }
        break;
    }
    w.noise_clusters(noise.between(2, 5));
    out.image = std::move(w.image);
    return out;
}

// Uses a fresh engine per call: the same seed gives the same bytes, and a shorter result is the
// beginning of a longer one.
Bytes noise(std::size_t n, std::uint32_t seed) {
    Noise source(seed);
    Bytes out;
    out.reserve(n);
    source.append(out, n);
    return out;
}

Bytes bytes_of_runs(const Bytes& image, const std::vector<ByteRun>& runs) {
    Bytes out;
    for (const ByteRun& run : runs) {
        // Compared by subtraction because offset + length could overflow. In a 100-byte image,
        // offset 90 leaves 10 bytes, so a length of 20 throws.
        if (run.offset > image.size() || run.length > image.size() - run.offset)
            throw std::out_of_range("run past the image");
        out.insert(out.end(), image.begin() + std::ptrdiff_t(run.offset),
                   image.begin() + std::ptrdiff_t(run.offset + run.length));
    }
    return out;
}

} // namespace reelsift::test
