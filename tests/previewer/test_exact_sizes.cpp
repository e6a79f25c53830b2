// Exact sizes on real clips: every container ffmpeg writes, laid at an unaligned offset between
// random bytes, is one item that comes back byte for byte and decodes to its last frame; a copy
// cut short is "Truncado".
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <random>

#include "carver/recovery/recovery_copy.h"
#include "carver/scan/engine.h"
#include "clips.h"
#include "previewer_test_support.h"
#include "video_previewer.h"

using namespace reelsift;
using namespace reelsift::test;

namespace {

constexpr int kFrames = 50; // two seconds at 25 frames a second
constexpr std::size_t kBefore = 100003;
constexpr std::size_t kAfter = 70001;

// Random filler without 0x00 and 0x47, so it holds no start codes and no sync bytes.
Bytes filler(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (auto& b : out) {
        do
            b = static_cast<std::uint8_t>(rng());
        while (b == 0x00 || b == 0x47);
    }
    return out;
}

ScanLog scan_with(const std::string& source, SizeMode sizes) {
    auto queue = std::make_shared<MessageQueue>();
    VideoCarverEngine engine(queue);
    engine.start_scan(source, sorted_keys(), ScanOptions{sizes, {}});
    return collect_scan(*queue);
}

int decoded_frames(const std::string& path) {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    int frames = 0;
    cv::Mat frame;
    while (capture.isOpened() && capture.read(frame) && !frame.empty())
        ++frames;
    return frames;
}

struct ClipCase {
    const char* name;
    const char* file;      // the clip's name, which tells ffmpeg the container
    const char* arguments; // codec and muxer options
    const char* ext;       // the item's key
    const char* encoder;
    bool false_hits = false; // the default sizes list more than one item for it
    bool packets = false;    // a packet stream: its checked packets take in their hits when cut
};

const ClipCase kClips[] = {
    {"Mp4IndexFirst", "c.mp4", "-c:v mpeg4 -movflags +faststart", ".mp4", "mpeg4"},
    {"Mp4IndexLast", "c.mp4", "-c:v mpeg4", ".mp4", "mpeg4"},
    {"Mp4Fragmented", "c.mp4", "-c:v mpeg4 -g 10 -movflags frag_keyframe+empty_moov", ".mp4",
     "mpeg4"},
    {"Matroska", "c.mkv", "-c:v mpeg4", ".mkv", "mpeg4"},
    {"WebM", "c.webm", "-c:v libvpx -b:v 300k", ".mkv", "libvpx"},
    {"WebMLive", "c.webm", "-c:v libvpx -b:v 300k -f webm -live 1", ".mkv", "libvpx"},
    {"AsfWithIndex", "c.wmv", "-c:v wmv2", ".wmv", "wmv2"},
    {"Flv", "c.flv", "-c:v flv", ".flv", "flv"},
    {"MpegPs", "c.mpg", "-c:v mpeg1video -f mpeg", ".mpg", "mpeg1video", true, true},
    {"MpegTs", "c.ts", "-c:v mpeg2video -f mpegts", ".ts", "mpeg2video", true, true},
    {"M2ts", "c.m2ts", "-c:v mpeg2video -f mpegts -mpegts_m2ts_mode 1", ".ts", "mpeg2video", false,
     true},
    {"AviWithMpegFrames", "c.avi", "-c:v mpeg1video", ".avi", "mpeg1video", true},
};

class ExactSizes : public ::testing::TestWithParam<ClipCase> {};

} // namespace

TEST_P(ExactSizes, OneWholeItemPerClip) {
    const ClipCase& c = GetParam();
    if (!ffmpeg_available() || !ffmpeg_has_encoder(c.encoder))
        GTEST_SKIP() << "ffmpeg with " << c.encoder << " is needed";
    TempDir dir;
    const Bytes clip =
        make_clip(dir.path() / c.file, testsrc(160, 120, 2.0) + " " + c.arguments + " -an");
    ASSERT_EQ(decoded_frames((dir.path() / c.file).string()), kFrames);

    const std::string image = dir.file("image.img");
    write_file(image, cat({filler(kBefore, 1), clip, filler(kAfter, 2)}));
    const ScanLog log = scan_with(image, SizeMode::exact);
    ASSERT_EQ(log.last().kind, MessageKind::FINISHED);
    const auto items = log.items();
    ASSERT_EQ(items.size(), 1u);
    const CarvedItemRecord& item = items[0];
    EXPECT_EQ(item.ext, c.ext);
    EXPECT_EQ(item.offset_dec, kBefore);
    EXPECT_EQ(item.size_bytes, clip.size());
    EXPECT_EQ(item.status, "Completo");
    EXPECT_EQ(log.last().finish_record().count, 1);
    if (c.false_hits) {
        EXPECT_GT(scan_with(image, SizeMode::header).items().size(), 1u);
    }

    const auto out = dir.path() / recovered_file_name(item);
    EXPECT_EQ(copy_item_to_file(item, out), clip.size());
    EXPECT_EQ(read_file(out.string()), clip);
    EXPECT_EQ(decoded_frames(out.string()), kFrames);

    // The same clip cut short at the end of the source (an odd length: never a packet's end).
    const std::size_t cut = (clip.size() * 2 / 3) | 1;
    write_file(image, cat({filler(kBefore, 1), Bytes(clip.begin(), clip.begin() + cut)}));
    const auto cut_items = scan_with(image, SizeMode::exact).items();
    ASSERT_FALSE(cut_items.empty());
    EXPECT_EQ(cut_items[0].offset_dec, kBefore);
    EXPECT_EQ(cut_items[0].size_bytes, cut);
    EXPECT_EQ(cut_items[0].status, "Truncado");
    if (c.packets) {
        EXPECT_EQ(cut_items.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, ExactSizes, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// A phone-style MP4 larger than the preview's 5 MiB head with its index at the end: with exact
// sizes the copy holds that index too and a frame comes back; with header sizes it does not.
TEST(ExactSizesThumbnail, IndexPastTheHead) {
    if (!ffmpeg_available() || !ffmpeg_has_encoder("mpeg4"))
        GTEST_SKIP() << "ffmpeg with mpeg4 is needed";
    TempDir dir;
    const Bytes clip = make_clip(
        dir.path() / "big.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=4,noise=alls=80:allf=t -c:v mpeg4 "
        "-q:v 1 -an");
    ASSERT_GT(clip.size(), kPreviewCopyBytes + 1048576);
    const std::string image = dir.file("phone.img");
    write_file(image, cat({filler(kBefore, 3), clip, filler(kAfter, 4)}));

    PrivateTempDir temp;
    auto queue = std::make_shared<MessageQueue>();
    VideoPreviewer previewer(queue, 340, 220);
    for (const SizeMode sizes : {SizeMode::exact, SizeMode::header}) {
        previewer.generate_preview_async(image, kBefore, ".mp4", 7, sizes);
        const auto preview = next_preview(*queue);
        ASSERT_TRUE(preview.has_value());
        EXPECT_EQ(preview->success, sizes == SizeMode::exact);
        EXPECT_EQ(preview->message,
                  sizes == SizeMode::exact ? kPreviewSuccessMessage : kPreviewFailureMessage);
    }
    wait_for_workers(queue, 2);
    EXPECT_TRUE(temp.entries().empty());
}
