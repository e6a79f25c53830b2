// A suite of tests over clips that ffmpeg makes once for the whole suite: the suite's own
// SetUpTestSuite fills `clips_` (and leaves it empty where ffmpeg lacks an encoder), and every
// test of the suite is skipped when it is empty. Each suite has clips of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clips.h"
#include "fragments.h"
#include "test_support.h"

namespace reelsift::test {

template <class Suite> class ClipSuite : public ::testing::Test {
protected:
    // Whether ffmpeg can make the clips (H.264 and VP8 among them).
    static bool encoders_available() {
        return ffmpeg_available() && ffmpeg_has_encoder("libx264") && ffmpeg_has_encoder("libvpx");
    }
    static void TearDownTestSuite() {
        clips_.clear();
        folder_.reset();
    }
    void SetUp() override {
        if (clips_.empty())
            GTEST_SKIP() << "ffmpeg with libx264 and libvpx is needed to make the clips";
    }
    static const Clip& clip(const std::string& name) {
        for (const Clip& c : clips_)
            if (c.name == name)
                return c;
        throw std::invalid_argument(name);
    }

    static inline std::unique_ptr<TempDir> folder_;
    static inline std::vector<Clip> clips_;
};

} // namespace reelsift::test
