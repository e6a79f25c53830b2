// reelsift-cli thumbnail, run as a program. Its temporary directory is set through TMPDIR,
// which only POSIX systems read: not built for Windows.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <chrono>
#include <csignal>
#include <thread>

#include "child_process.h"
#include "previewer_test_support.h"
#include "video_previewer.h"

namespace reelsift::test {
namespace {

// No display and no Qt platform chosen, as a script would run the program, with its
// temporary directory in `tmp`.
ProgramOptions script_environment(const std::filesystem::path& tmp) {
    return {.cwd = {},
            .env = {{"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"QT_QPA_PLATFORM", std::nullopt},
                    {"TMPDIR", tmp.string()}}};
}

ProgramRun cli(const std::vector<std::string>& arguments, const std::filesystem::path& tmp) {
    std::vector<std::string> argv{REELSIFT_CLI, "thumbnail"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, script_environment(tmp));
}

class ThumbnailCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ffmpeg_available())
            GTEST_SKIP() << "ffmpeg is not on PATH: no clips can be made";
        const Bytes clip =
            make_clip(dir.path() / "clip.avi", testsrc(640, 480, 1) + " -c:v mpeg4 -f avi");
        image = embed(dir.path() / "disk.img", clip, 5000, 1 << 16);
        in_filler = std::to_string(5000 + clip.size() + 4096);
    }
    // No preview copy is left behind (Qt may keep a runtime folder there).
    void TearDown() override {
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
            EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    std::string out(const std::string& name) const { return dir.file(name); }
    ProgramRun cli(const std::string& arguments) const {
        return test::cli(split_words(arguments), tmp.path());
    }

    TempDir dir;
    TempDir tmp; // the program's temporary directory: empty again when it has ended
    std::string image;
    std::string in_filler; // an offset in the zero bytes behind the clip
};

TEST_F(ThumbnailCommand, WritesTheFrameAsPng) {
    const ProgramRun run = cli(image + " 5000 .avi " + out("a.png"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, std::string(kPreviewSuccessMessage) + "\n");
    const QImage png(QString::fromStdString(out("a.png")));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(340, 220));
    // 640 x 480 in the window's box: 293 x 220 at (23, 0), bars left and right.
    EXPECT_EQ(png.pixelColor(5, 100), QColor(24, 25, 38));
    EXPECT_NE(png.pixelColor(170, 110), QColor(24, 25, 38));

    const ProgramRun hex = cli(image + " 0x1388 .avi " + out("b.png") + " --size 320x200");
    EXPECT_EQ(hex.status, 0);
    EXPECT_EQ(QImage(QString::fromStdString(out("b.png"))).size(), QSize(320, 200));
}

// SIGINT or SIGTERM while the preview copy is on disk: the command ends with 130 or 143 and
// removes the copy (TearDown checks the temporary directory). The signal is sent the moment the
// copy appears, several times, since each run's timing differs a little.
TEST_F(ThumbnailCommand, ASignalLeavesNoCopyBehind) {
    for (int run = 0; run < 6; ++run) {
        const int signal = run % 2 ? SIGTERM : SIGINT;
        SCOPED_TRACE(signal);
        RunningProgram cli({REELSIFT_CLI, "thumbnail", image, "5000", ".avi", out("s.png")},
                           script_environment(tmp.path()));
        const auto copy_exists = [&] {
            for (const auto& entry : std::filesystem::directory_iterator(tmp.path()))
                if (entry.path().filename().string().rfind("reelsift_preview_", 0) == 0)
                    return true;
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        while (!(seen = copy_exists()) && std::chrono::steady_clock::now() < deadline &&
               !cli.ended())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (seen)
            cli.signal(signal);
        std::vector<std::string> lines;
        const int status = cli.finish(lines);
        ASSERT_NE(status, -1) << "ended by the signal itself";
        // 0: the preview was done before the signal arrived.
        EXPECT_TRUE(status == (signal == SIGINT ? 130 : 143) || status == 0) << status;
        EXPECT_FALSE(copy_exists());
    }
}

TEST_F(ThumbnailCommand, WritesThePlaceholderAndExitsOne) {
    const ProgramRun run = cli(image + " " + in_filler + " .ts " + out("p.png"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, std::string(kPreviewFailureMessage) + "\n");
    const QImage png(QString::fromStdString(out("p.png")));
    ASSERT_EQ(png.size(), QSize(340, 220));
    EXPECT_EQ(png.pixelColor(10, 10), QColor(137, 180, 250));
    // Its texts are drawn even without a display: the first row is there.
    int text_pixels = 0;
    for (int y = 124; y <= 136; ++y)
        for (int x = 100; x < 240; ++x)
            text_pixels += png.pixelColor(x, y) == QColor(205, 214, 244);
    EXPECT_GT(text_pixels, 20);
}

TEST_F(ThumbnailCommand, UsageErrorsExitTwo) {
    for (const std::string& args :
         {std::string(""), image + " 0 .avi", image + " -5 .avi " + out("x.png"),
          image + " 12abc .avi " + out("x.png"),
          image + " 9300000000000000000 .avi " + out("x.png"), image + " 0 avi " + out("x.png"),
          image + " 0 .avi " + out("x.png") + " --size 0x10",
          image + " 0 .avi " + out("x.png") + " --size 340",
          image + " 0 .avi " + out("x.png") + " --size 99999x10",
          image + " 0 .avi " + out("x.png") + " --sizes whole",
          image + " 0 .avi " + out("x.png") + " --bogus 1"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(cli(args).status, 2);
    }
    EXPECT_FALSE(std::filesystem::exists(out("x.png")));
}

// A phone-style MP4 past the 5 MiB head with its index at the end: --sizes exact asks for the
// preview as the window does after an exact scan, and the index comes into the copy.
TEST_F(ThumbnailCommand, ExactSizesReachAnIndexPastTheHead) {
    if (!ffmpeg_has_encoder("mpeg4"))
        GTEST_SKIP() << "ffmpeg with mpeg4 is needed";
    const Bytes clip = make_clip(
        dir.path() / "big.mp4",
        "-f lavfi -i testsrc=size=320x240:rate=25:duration=4,noise=alls=80:allf=t -c:v mpeg4 "
        "-q:v 1 -an");
    ASSERT_GT(clip.size(), kPreviewCopyBytes + 1048576);
    const std::string phone = embed(dir.path() / "phone.img", clip, 777, 3000);
    const std::string head = phone + " 777 .mp4 ";
    EXPECT_EQ(cli(head + out("e.png") + " --sizes exact").status, 0);
    EXPECT_EQ(cli(head + out("h.png") + " --sizes header").status, 1);
    EXPECT_EQ(cli(head + out("d.png")).status, 1);
}

TEST_F(ThumbnailCommand, UnwritableOutputFails) {
    const ProgramRun run = cli(image + " 5000 .avi " + dir.file("no/such/dir/a.png"));
    EXPECT_EQ(run.status, 1);
}

} // namespace
} // namespace reelsift::test
