// The two pictures a preview can show: a letterboxed frame and the placeholder.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

#include <opencv2/core.hpp>

#include <algorithm>

#include "previewer_test_support.h"
#include "video_previewer.h"

namespace reelsift::test {
namespace {

const Rgb kBar{24, 25, 38};

// The window's thumbnail box.
constexpr int kBoxW = 340, kBoxH = 220;

struct LetterboxCase {
    int frame_w, frame_h, box_w, box_h;
    int scaled_w, scaled_h, x, y;
};

void PrintTo(const LetterboxCase& c, std::ostream* out) {
    *out << c.frame_w << "x" << c.frame_h << " in " << c.box_w << "x" << c.box_h;
}

class Letterbox : public ::testing::TestWithParam<LetterboxCase> {};

// A uniform frame lands exactly on the expected rectangle; everything else is bar colour.
TEST_P(Letterbox, PlacesTheShrunkFrame) {
    const auto c = GetParam();
    const cv::Mat frame(c.frame_h, c.frame_w, CV_8UC3, cv::Scalar(10, 200, 50)); // BGR
    const RgbImage image = VideoPreviewer::_process_cv_frame(frame, c.box_w, c.box_h);
    ASSERT_EQ(image.width, c.box_w);
    ASSERT_EQ(image.height, c.box_h);

    const Rgb colour{50, 200, 10};
    int min_x = c.box_w, min_y = c.box_h, max_x = -1, max_y = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const Rgb p = at(image, x, y);
            if (p == kBar)
                continue;
            ASSERT_TRUE(near(p, colour, 1)) << p << " at " << x << "," << y;
            min_x = std::min(min_x, x), max_x = std::max(max_x, x);
            min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
    EXPECT_EQ(min_x, c.x);
    EXPECT_EQ(min_y, c.y);
    EXPECT_EQ(max_x - min_x + 1, c.scaled_w);
    EXPECT_EQ(max_y - min_y + 1, c.scaled_h);
}

INSTANTIATE_TEST_SUITE_P(Boxes, Letterbox,
                         ::testing::Values(LetterboxCase{1920, 1080, 340, 220, 340, 191, 0, 14},
                                           LetterboxCase{640, 480, 340, 220, 293, 220, 23, 0},
                                           LetterboxCase{176, 144, 340, 220, 176, 144, 82, 38},
                                           LetterboxCase{340, 220, 340, 220, 340, 220, 0, 0},
                                           LetterboxCase{341, 220, 340, 220, 340, 219, 0, 0},
                                           LetterboxCase{1280, 720, 320, 200, 320, 180, 0, 10},
                                           LetterboxCase{4000, 3, 340, 220, 340, 1, 0, 109},
                                           LetterboxCase{2, 4000, 340, 220, 1, 220, 169, 0}));

// Fine stripes shrunk more than 2x: averaged first, they come out an even grey instead of the
// moiré a single Lanczos step leaves.
TEST(LetterboxQuality, LargeShrinkDoesNotAlias) {
    cv::Mat stripes(1080, 1920, CV_8UC3);
    for (int x = 0; x < stripes.cols; ++x)
        stripes.col(x).setTo(x % 2 ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0));
    const RgbImage image = VideoPreviewer::_process_cv_frame(stripes, kBoxW, kBoxH);
    int lo = 255, hi = 0;
    for (int y = 20; y < 200; ++y)
        for (int x = 5; x < 335; ++x) {
            lo = std::min(lo, at(image, x, y).g);
            hi = std::max(hi, at(image, x, y).g);
        }
    // A single Lanczos step gives the full 0 to 255 here.
    EXPECT_GE(lo, 96);
    EXPECT_LE(hi, 160);
}

TEST(LetterboxQuality, RefusesFramesThatAreNotBgr) {
    EXPECT_THROW(
        VideoPreviewer::_process_cv_frame(cv::Mat(10, 10, CV_8UC1, cv::Scalar(9)), kBoxW, kBoxH),
        std::exception);
    EXPECT_THROW(VideoPreviewer::_process_cv_frame(cv::Mat(), kBoxW, kBoxH), std::exception);
}

// The placeholder, checked at the pixels its drawing names.
class Placeholder : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Placeholder, DrawsFrameBoxTriangleAndThreeRows) {
    const auto [w, h] = GetParam();
    const RgbImage image = VideoPreviewer::_generate_placeholder_image(".ts", w, h);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    const int cx = w / 2, cy = h / 2 - 15;
    const Rgb background{30, 31, 46}, blue{137, 180, 250}, box{45, 47, 68}, pink{243, 139, 168};
    const Rgb text{205, 214, 244}, grey{166, 173, 200};

    // Frame outline: two pixels inside the corners (10, 10) and (W-10, H-10), no fill.
    EXPECT_EQ(at(image, 0, 0), background);
    EXPECT_EQ(at(image, 9, 9), background);
    EXPECT_EQ(at(image, 10, 10), blue);
    EXPECT_EQ(at(image, 11, 11), blue);
    EXPECT_EQ(at(image, 12, 12), background);
    EXPECT_EQ(at(image, w - 10, h - 10), blue);
    EXPECT_EQ(at(image, w - 11, h - 11), blue);
    EXPECT_EQ(at(image, w - 12, h - 12), background);
    EXPECT_EQ(at(image, w - 9, h - 9), background);
    EXPECT_EQ(at(image, w - 10, 10), blue);
    EXPECT_EQ(at(image, 10, h / 2), blue);
    EXPECT_EQ(at(image, 30, h / 2), background);

    // Play box: filled, 2-pixel outline, corners (cx-30, cy-20) and (cx+30, cy+20).
    EXPECT_EQ(at(image, cx - 31, cy - 21), background);
    EXPECT_EQ(at(image, cx - 30, cy - 20), blue);
    EXPECT_EQ(at(image, cx - 29, cy - 19), blue);
    EXPECT_EQ(at(image, cx - 28, cy - 18), box);
    EXPECT_EQ(at(image, cx + 30, cy + 20), blue);
    EXPECT_EQ(at(image, cx + 29, cy + 19), blue);
    EXPECT_EQ(at(image, cx + 28, cy + 18), box);
    EXPECT_EQ(at(image, cx + 31, cy + 21), background);

    // Triangle pointing right: (cx-10, cy-10), (cx+15, cy), (cx-10, cy+10), no outline.
    EXPECT_EQ(at(image, cx - 10, cy - 10), pink); // the three corners are part of it
    EXPECT_EQ(at(image, cx + 15, cy), pink);
    EXPECT_EQ(at(image, cx - 10, cy + 10), pink);
    EXPECT_EQ(at(image, cx - 8, cy), pink);
    EXPECT_EQ(at(image, cx + 10, cy), pink);
    EXPECT_EQ(at(image, cx - 8, cy - 8), pink);
    EXPECT_EQ(at(image, cx - 8, cy + 8), pink);
    EXPECT_EQ(at(image, cx - 12, cy), box);
    EXPECT_EQ(at(image, cx + 17, cy), box);
    EXPECT_EQ(at(image, cx + 10, cy - 8), box);
    EXPECT_EQ(at(image, cx + 10, cy + 8), box);

    // Each row of text has pixels of its colour around its centre height, centred on cx, and
    // none in the neighbouring rows' bands.
    struct Row {
        int centre;
        Rgb colour;
    };
    for (const Row& row : {Row{cy + 35, text}, Row{cy + 55, pink}, Row{cy + 70, grey}}) {
        int count = 0, min_x = w, max_x = -1, min_y = h, max_y = -1;
        for (int y = cy + 22; y < std::min(h - 12, cy + 80); ++y)
            for (int x = 12; x < w - 12; ++x)
                if (at(image, x, y) == row.colour) {
                    ++count;
                    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
                    min_y = std::min(min_y, y), max_y = std::max(max_y, y);
                }
        SCOPED_TRACE(row.centre);
        EXPECT_GT(count, 20);
        EXPECT_NEAR((min_y + max_y) / 2.0, row.centre, 3.0);
        EXPECT_NEAR((min_x + max_x) / 2.0, cx, 2.0);
        EXPECT_LE(max_y - min_y, 14) << "rows overlap their neighbours";
    }
}

INSTANTIATE_TEST_SUITE_P(Boxes, Placeholder,
                         ::testing::Values(std::pair{340, 220}, std::pair{320, 200}));

// The first row names the format; the second is drawn from correctly decoded text: with
// "ó" as one glyph its width is that of the right string, not of a mis-decoded one.
TEST(PlaceholderText, NamesTheFormatAndKeepsTheAccent) {
    const auto width_of_row = [](const RgbImage& image, int centre, const Rgb& colour) {
        int min_x = image.width, max_x = -1;
        for (int y = centre - 7; y <= centre + 7; ++y)
            for (int x = 12; x < image.width - 12; ++x)
                if (at(image, x, y) == colour)
                    min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        return max_x - min_x + 1;
    };
    const RgbImage ts = VideoPreviewer::_generate_placeholder_image(".ts", kBoxW, kBoxH);
    const RgbImage mp4 = VideoPreviewer::_generate_placeholder_image(".mp4", kBoxW, kBoxH);
    const RgbImage wmv = VideoPreviewer::_generate_placeholder_image(".wmv", kBoxW, kBoxH);
    const Rgb text{205, 214, 244}, pink{243, 139, 168};
    // "FORMATO .TS" is narrower than "FORMATO .MP4", which is narrower than "FORMATO .WMV".
    EXPECT_LT(width_of_row(ts, 130, text), width_of_row(mp4, 130, text));
    EXPECT_LT(width_of_row(mp4, 130, text), width_of_row(wmv, 130, text));
    // Rows two and three are the same for every format.
    for (int y = 140; y < 175; ++y)
        for (int x = 0; x < 340; ++x)
            ASSERT_EQ(at(ts, x, y), at(mp4, x, y)) << x << "," << y;

    QFont font = QGuiApplication::font();
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    const int right = metrics.horizontalAdvance(QStringLiteral("Previsualización No Disponible"));
    const int mojibake =
        metrics.horizontalAdvance(QString::fromLatin1("Previsualizaci\xc3\xb3n No Disponible"));
    ASSERT_NE(right, mojibake);
    const int drawn = width_of_row(ts, 150, pink);
    EXPECT_LT(std::abs(drawn - right), std::abs(drawn - mojibake)) << drawn;
}

} // namespace
} // namespace reelsift::test
