// A suite whose tests share one image made at its start: an ffmpeg-made MP4 clip at 1 MiB
// inside 0x90 filler, with 1 MiB of filler after it. Its tests are skipped where ffmpeg is
// missing.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "clips.h"
#include "test_support.h"

namespace reelsift::test {

class ClipImageSuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>();
        if (!ffmpeg_available())
            return;
        const Bytes clip = make_clip(dir_->file("clip.mp4"),
                                     testsrc(320, 240, 2) + " -c:v mpeg4 -movflags +faststart");
        image_ = embed(dir_->file("clip.img"), clip, 1 << 20, 1 << 20, 0x90);
    }
    static void TearDownTestSuite() {
        image_.clear();
        dir_.reset();
    }
    void SetUp() override {
        if (image_.empty())
            GTEST_SKIP() << "ffmpeg is not on PATH: no clip to preview";
    }

    static inline std::unique_ptr<TempDir> dir_;
    static inline std::string image_; // the image's path; empty without ffmpeg
};

} // namespace reelsift::test
