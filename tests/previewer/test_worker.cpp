// Preview workers on real clips that ffmpeg makes at test time, placed inside image files at
// an offset and requested as the window requests them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "bad_sector_volume.h"
#include "carver/platform/files.h"
#include "carver/platform/process.h"
#include "carver/platform/raw_device.h"
#include "previewer_test_support.h"
#include "video_previewer.h"

namespace reelsift::test {
namespace {

constexpr std::size_t kBefore = 3 * 512 + 7; // not sector aligned on purpose
const Rgb kBar{24, 25, 38};

class PreviewWorker : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ffmpeg_available())
            GTEST_SKIP() << "ffmpeg is not on PATH: no clips can be made";
    }

    // Waits for every worker, then checks that none left a temporary file behind.
    void TearDown() override {
        wait_for_workers(queue, 2);
        EXPECT_TRUE(tmp.entries().empty()) << tmp.entries().front();
    }

    std::optional<PreviewRecord> request(const std::string& source, std::uint64_t offset,
                                         const std::string& ext, std::int64_t id = 7) {
        previewer.generate_preview_async(source, offset, ext, id);
        auto preview = next_preview(*queue);
        if (preview) {
            EXPECT_EQ(preview->item_id, id);
            EXPECT_EQ(preview->ext, ext);
            EXPECT_EQ(preview->offset, offset);
            EXPECT_EQ(preview->image.width, 340);
            EXPECT_EQ(preview->image.height, 220);
            EXPECT_EQ(preview->message,
                      preview->success ? kPreviewSuccessMessage : kPreviewFailureMessage);
        }
        return preview;
    }

    // A clip placed at kBefore inside an image with `after` zero bytes behind it.
    std::string image_with(const std::string& name, const std::string& ffmpeg_args,
                           std::size_t after = 4096) {
        const Bytes clip = make_clip(clips.path() / name, ffmpeg_args);
        EXPECT_GT(clip.size(), 1024u);
        return embed(clips.path() / (name + ".img"), clip, kBefore, after);
    }

    TempDir clips; // made before the temporary directory is redirected
    PrivateTempDir tmp;
    std::shared_ptr<MessageQueue> queue = std::make_shared<MessageQueue>();
    VideoPreviewer previewer{queue, 340, 220};
};

// --- containers --------------------------------------------------------------------------

struct Container {
    const char* name;
    const char* ext;
    const char* encoder;
    const char* args; // after the test pattern input
};

void PrintTo(const Container& c, std::ostream* out) {
    *out << c.name << " " << c.ext;
}

class ContainerPreview : public PreviewWorker, public ::testing::WithParamInterface<Container> {};

TEST_P(ContainerPreview, GivesTheFirstFrameLetterboxed) {
    const Container c = GetParam();
    if (!ffmpeg_has_encoder(c.encoder))
        GTEST_SKIP() << "this ffmpeg has no " << c.encoder << " encoder";
    const std::string image =
        image_with(std::string(c.name) + c.ext, testsrc(176, 144, 1) + " " + c.args);
    const auto preview = request(image, kBefore, c.ext);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->success);
    // 176 x 144 is not enlarged: it sits at (82, 38) between bars.
    EXPECT_EQ(at(preview->image, 81, 100), kBar);
    EXPECT_EQ(at(preview->image, 258, 100), kBar);
    EXPECT_EQ(at(preview->image, 170, 37), kBar);
    EXPECT_EQ(at(preview->image, 170, 182), kBar);
    int coloured = 0;
    for (int y = 38; y < 182; ++y)
        for (int x = 82; x < 258; ++x)
            coloured += at(preview->image, x, y) != kBar;
    EXPECT_GT(coloured, 176 * 144 * 9 / 10);
}

// Every container of the signature table, with an encoder this ffmpeg has. All of them decode
// from their first 5 MiB through OpenCV's FFmpeg backend.
INSTANTIATE_TEST_SUITE_P(
    Formats, ContainerPreview,
    ::testing::Values(Container{"mpeg4", ".mp4", "mpeg4", "-c:v mpeg4 -f mp4"},
                      Container{"h264", ".mp4", "libx264", "-c:v libx264 -pix_fmt yuv420p -f mp4"},
                      Container{"mpeg4", ".avi", "mpeg4", "-c:v mpeg4 -f avi"},
                      Container{"mjpeg", ".avi", "mjpeg", "-c:v mjpeg -pix_fmt yuvj420p -f avi"},
                      Container{"mpeg4", ".mkv", "mpeg4", "-c:v mpeg4 -f matroska"},
                      Container{"mpeg4", ".mov", "mpeg4", "-c:v mpeg4 -f mov"},
                      Container{"wmv2", ".wmv", "wmv2", "-c:v wmv2 -f asf"},
                      Container{"flv1", ".flv", "flv", "-c:v flv -f flv"},
                      Container{"h263", ".3gp", "h263", "-c:v h263 -f 3gp"},
                      Container{"mpeg2", ".mpg", "mpeg2video", "-c:v mpeg2video -f mpeg"},
                      Container{"mpeg2", ".ts", "mpeg2video", "-c:v mpeg2video -f mpegts"},
                      // OpenCV's FFmpeg backend fails every read after a seek in this stream;
                      // a fresh capture is read at frame 0 without seeking.
                      Container{"h264", ".ts", "libx264",
                                "-c:v libx264 -pix_fmt yuv420p -f mpegts"}),
    [](const auto& info) {
        return std::string(info.param.name) + "_" + std::string(info.param.ext + 1);
    });

TEST_F(PreviewWorker, MP4CutBeforeItsIndexGivesThePlaceholder) {
    // Without faststart the index (moov) follows the media data: cut the file before it.
    Bytes clip =
        make_clip(clips.path() / "tail_index.mp4", testsrc(176, 144, 2) + " -c:v mpeg4 -f mp4");
    const std::string moov = "moov";
    const auto at_moov = std::search(clip.begin(), clip.end(), moov.begin(), moov.end());
    ASSERT_NE(at_moov, clip.end());
    ASSERT_GT(at_moov - clip.begin(), 2048);
    clip.resize(static_cast<std::size_t>(at_moov - clip.begin()) - 4);
    const auto image = embed(clips.path() / "cut.img", clip, kBefore, 8192);
    const auto preview = request(image, kBefore, ".mp4");
    ASSERT_TRUE(preview);
    EXPECT_FALSE(preview->success);
    // The placeholder: its frame outline at (10, 10).
    EXPECT_EQ(at(preview->image, 10, 10), (Rgb{137, 180, 250}));
}

// --- which frame wins --------------------------------------------------------------------

// A lossless clip (raw BGR in AVI) of black frames, each segment marked with a white box of a
// known number of pixels, so the chosen frame can be told by counting white pixels.
struct Segment {
    int frames;
    int box_w, box_h; // a white box in the top-left corner; 0 x 0 for none
};

std::string marked_clip(const std::vector<Segment>& segments) {
    std::string graph;
    std::string inputs;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        graph += "color=c=black:size=176x144:rate=25,trim=end_frame=" + std::to_string(s.frames) +
                 ",format=rgb24";
        if (s.box_w > 0)
            graph += ",drawbox=x=0:y=0:w=" + std::to_string(s.box_w) +
                     ":h=" + std::to_string(s.box_h) + ":color=white:t=fill";
        graph += "[s" + std::to_string(i) + "];";
        inputs += "[s" + std::to_string(i) + "]";
    }
    graph += inputs + "concat=n=" + std::to_string(segments.size()) + ":v=1:a=0[out]";
    return "-filter_complex " + graph + " -map [out] -c:v rawvideo -pix_fmt bgr24 -f avi";
}

int white_pixels(const RgbImage& image) {
    int count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            count += at(image, x, y) == Rgb{255, 255, 255};
    return count;
}

struct ProbeCase {
    const char* name;
    std::vector<Segment> segments;
    int expected_white; // the box of the frame that should be shown
};

void PrintTo(const ProbeCase& c, std::ostream* out) {
    *out << c.name;
}

class FrameChoice : public PreviewWorker, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(FrameChoice, TakesTheFirstBrightProbeElseTheFirstReadable) {
    const ProbeCase& c = GetParam();
    const auto image = image_with(std::string(c.name) + ".avi", marked_clip(c.segments));
    const auto preview = request(image, kBefore, ".avi");
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->success);
    EXPECT_EQ(white_pixels(preview->image), c.expected_white);
}

// Probes are frames 0, 5, 10 and 20; bright means more than 100 non-zero grey pixels.
INSTANTIATE_TEST_SUITE_P(
    Probes, FrameChoice,
    ::testing::Values(
        ProbeCase{"dark_until_frame_20", {{20, 0, 0}, {10, 20, 10}}, 200},
        ProbeCase{"hundred_is_dark_101_bright", {{20, 10, 10}, {10, 101, 1}}, 101},
        ProbeCase{"earliest_bright_wins", {{5, 10, 10}, {5, 20, 10}, {20, 30, 10}}, 200},
        ProbeCase{"bright_frame_0", {{30, 20, 10}}, 200},
        ProbeCase{"all_dark_gives_frame_0", {{5, 1, 1}, {5, 2, 1}, {10, 3, 1}, {10, 4, 1}}, 1},
        ProbeCase{"all_black_gives_frame_0", {{30, 0, 0}}, 0},
        ProbeCase{"no_frame_20_falls_back", {{5, 1, 1}, {5, 2, 1}, {5, 3, 1}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the 1,024-byte minimum --------------------------------------------------------------

// A one-frame MPEG-1 stream is a few hundred bytes; padded with zero stuffing it still
// decodes. At the very end of the source, 1,024 bytes are enough and 1,023 are not.
TEST_F(PreviewWorker, NeedsAtLeast1024BytesAtTheOffset) {
    const Bytes tiny =
        make_clip(clips.path() / "tiny.m1v",
                  testsrc(16, 16, 0.04) + " -frames:v 1 -c:v mpeg1video -f mpeg1video");
    ASSERT_LT(tiny.size(), 1000u);
    for (const std::size_t left : {std::size_t(1024), std::size_t(1023)}) {
        SCOPED_TRACE(left);
        Bytes tail = tiny;
        tail.resize(left, 0);
        const auto image = embed(clips.path() / "end.img", tail, 4096, 0, 0x5A);
        const auto preview = request(image, 4096, ".mpg");
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->success, left == 1024);
    }
}

TEST_F(PreviewWorker, FailuresGiveTheNamedPlaceholder) {
    const auto image = image_with("ok.avi", marked_clip({{30, 20, 10}}));
    const std::uint64_t size = *platform::regular_file_size(image);
    struct Case {
        std::string source;
        std::uint64_t offset;
    };
    for (const Case& c : {Case{clips.path().string() + "/gone.img", 0}, // source deleted
                          Case{image, size},                            // at the end
                          Case{image, size + 4096},                     // past the end
                          Case{image, size - 2048},                     // zero filler
                          Case{clips.path().string(), 0}}) {            // a folder
        SCOPED_TRACE(c.source + " @" + std::to_string(c.offset));
        const auto preview = request(c.source, c.offset, ".ts");
        ASSERT_TRUE(preview);
        EXPECT_FALSE(preview->success);
        const auto expected = VideoPreviewer::_generate_placeholder_image(".ts", 340, 220);
        EXPECT_EQ(preview->image.pixels, expected.pixels);
    }
}

// An offset no source can have is not read as one that wraps round to the start.
TEST_F(PreviewWorker, OffsetBeyondAnySourceGivesThePlaceholder) {
    const Bytes clip = make_clip(clips.path() / "at0.avi", marked_clip({{30, 20, 10}}));
    const auto image = embed(clips.path() / "at0.img", clip, 0, 4096);
    ASSERT_TRUE(request(image, 0, ".avi")->success);
    for (const std::uint64_t offset : {std::uint64_t(1) << 63, ~std::uint64_t(0)}) {
        const auto preview = request(image, offset, ".avi");
        ASSERT_TRUE(preview);
        EXPECT_FALSE(preview->success) << offset;
    }
}

// An extension becomes the end of a temporary file's name: one that is not a plain extension
// is refused, and the request ends in the placeholder without touching anything else.
TEST_F(PreviewWorker, ExtensionThatIsNotAPlainSuffixIsRefused) {
    const auto image = image_with("ok.avi", marked_clip({{30, 20, 10}}));
    for (const std::string ext : {"/../../evil.avi", ".a/b", "", "avi", ".av i"}) {
        SCOPED_TRACE(ext);
        const auto preview = request(image, kBefore, ext);
        ASSERT_TRUE(preview);
        EXPECT_FALSE(preview->success);
    }
}

// --- superseded requests -----------------------------------------------------------------

// A request whose worker is still reading when a newer one is made posts nothing: the first
// source is a raw volume whose open holds the worker until the test lets it go.
TEST_F(PreviewWorker, SupersededRequestPostsNothing) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false, released = false;
    };
    auto gate = std::make_shared<Gate>();
    class Empty final : public platform::RawDevice {
    public:
        bool seek(std::uint64_t) override { return true; }
        std::int64_t read(void*, std::size_t) override { return 0; }
        std::optional<std::uint64_t> length() override { return 0; }
    };
    platform::set_raw_device_opener([gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->waiting = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->released; });
        return std::unique_ptr<platform::RawDevice>(std::make_unique<Empty>());
    });
    const auto image = image_with("ok.avi", marked_clip({{30, 20, 10}}));
    previewer.generate_preview_async("\\\\.\\P:", 0, ".avi", 1);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return gate->waiting;
        })) << "the first worker never opened its source";
    }
    const auto second = request(image, kBefore, ".avi", 2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->success);

    // Let the first worker go on with an empty source. It fails, finds itself superseded and
    // posts nothing.
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
        gate->changed.notify_all();
    }
    wait_for_workers(queue, 2);
    platform::set_raw_device_opener({});
    EXPECT_FALSE(queue->get_nowait().has_value());
}

// A thumbnail from a failing disk uses the bytes that could be read: a bad sector behind the
// clip, inside the 5 MiB copy, no longer turns the whole read into nothing (the placeholder).
TEST_F(PreviewWorker, UnreadableSectorsInTheCopyStillGiveAFrame) {
    const auto image = image_with("bad.avi", marked_clip({{30, 20, 10}}), 3 * 1048576);
    Bytes data = test::read_file(image);
    const std::uint64_t bad_sector = (data.size() - 4096) / 512;
    platform::set_raw_device_opener([&data, bad_sector](const std::string&) {
        return std::unique_ptr<platform::RawDevice>(std::make_unique<test::BadSectorVolume>(
            data, std::set<std::uint64_t>{bad_sector}, test::BadSectorVolume::Shape{}));
    });
    const auto preview = request("\\\\.\\B:", kBefore, ".avi");
    platform::set_raw_device_opener({});
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->success);
}

// Fast scrolling: many requests in a row. The latest one posts exactly once; the others post
// at most once each, and only those that had passed their last check in time.
TEST_F(PreviewWorker, RapidRequestsEndWithTheLatest) {
    const auto image = image_with("ok.avi", marked_clip({{30, 20, 10}}));
    for (int id = 1; id <= 12; ++id)
        previewer.generate_preview_async(image, kBefore, ".avi", id);
    wait_for_workers(queue, 2);
    std::multiset<std::int64_t> ids;
    for (const auto& message : queue->drain())
        ids.insert(message.preview_record().item_id);
    EXPECT_EQ(ids.count(12), 1u);
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size());
}

// A worker that outlives its previewer still posts to the queue it shares.
TEST_F(PreviewWorker, WorkerOutlivesItsPreviewer) {
    const auto image = image_with("ok.avi", marked_clip({{30, 20, 10}}));
    {
        VideoPreviewer short_lived(queue, 64, 48);
        short_lived.generate_preview_async(image, kBefore, ".avi", 3);
    }
    const auto preview = next_preview(*queue);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->item_id, 3);
    EXPECT_EQ(preview->image.width, 64);
    EXPECT_TRUE(preview->success);
}

// --- the temporary copy ------------------------------------------------------------------

TEST(PrivateTempFile, NewOwnerOnlyFileWithTheSuffix) {
    TempDir dir;
    const Bytes bytes = {1, 2, 3, 4, 5};
    const auto a =
        platform::write_private_temp_file(dir.path(), ".mp4", bytes.data(), bytes.size());
    const auto b =
        platform::write_private_temp_file(dir.path(), ".mp4", bytes.data(), bytes.size());
    EXPECT_NE(a, b);
    for (const auto& path : {a, b}) {
        EXPECT_EQ(path.parent_path(), dir.path());
        EXPECT_EQ(path.extension(), ".mp4");
        EXPECT_EQ(read_file(path.string()), bytes);
        if constexpr (!platform::kIsWindows) {
            const auto perms = std::filesystem::status(path).permissions();
            EXPECT_EQ(perms & std::filesystem::perms::all,
                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
    }
}

} // namespace
} // namespace reelsift::test
