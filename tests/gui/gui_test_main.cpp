// The window's tests run on the offscreen platform inside the program's own QApplication.
#include <gtest/gtest.h>

#include "application.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    reelsift::ReelsiftApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
