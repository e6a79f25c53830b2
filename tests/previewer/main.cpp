// The previewer draws texts with QtGui fonts, which need a QGuiApplication: the tests run one
// on the offscreen platform. Like the program, the test process ends without waiting for
// preview workers that may still be letting go of their decoder (a detached thread's last
// clean-up racing the static destructors of the libraries it used); in ASan builds the leak
// check runs first.
#include <gtest/gtest.h>

#include <QGuiApplication>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "carver/platform/process.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    reelsift::platform::exit_now(result);
}
