// The start-up path run as a separate process: a failure that leaves start-up shows the
// "Error Inesperado" box, reports on standard error and ends with a non-zero status.
#include <gtest/gtest.h>

#include <QProcess>

#include "platform/platform.h"
#include "startup.h"

namespace reelsift::test {
namespace {

TEST(Startup, AFailureLeavingStartUpShowsTheBoxThenTheReportAndFails) {
    QProcess probe;
    probe.start(QStringLiteral(REELSIFT_STARTUP_PROBE), {QStringLiteral("fatal")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(probe.exitCode(), 0);
    EXPECT_EQ(out, "BOX error|Error Inesperado|Error crítico no controlado:\n\n"
                   "fallo de prueba al construir\n");
    EXPECT_TRUE(err.contains("std::runtime_error: fallo de prueba al construir"))
        << err.toStdString();
}

TEST(Startup, TheIconNameIsSetAndLeavingTheLoopEndsWithStatusZero) {
    QProcess probe;
    probe.start(QStringLiteral(REELSIFT_STARTUP_PROBE), {QStringLiteral("quit")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()), "ICON Reelsift Pro\n");
}

TEST(Startup, EnsureAdminReturnsAtOnceOutsideWindows) {
    if (platform::kIsWindows)
        GTEST_SKIP() << "elevation is exercised by hand on Windows";
    char name[] = "reelsift";
    char arg[] = "con espacio";
    char* argv[] = {name, arg, nullptr};
    ensure_admin(2, argv); // returns: no prompt, no second process
    SUCCEED();
}

} // namespace
} // namespace reelsift::test
