// The window's tests run on the offscreen platform inside the program's own QApplication.
// Like the program, the test process ends without waiting for preview or scan workers that
// may still be running; in ASan builds the leak check runs first.
#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "application.h"
#include "carver/platform/process.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    reelsift::ReelsiftApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    reelsift::platform::exit_now(result);
}
