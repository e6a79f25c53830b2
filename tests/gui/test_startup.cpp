// The start-up path run as a separate process: a failure that leaves start-up shows the
// "Error Inesperado" box, reports on standard error and ends with a non-zero status.
#include <gtest/gtest.h>

#include <QProcess>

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

// The whole path: outside Windows ensure_admin returns at once (no second process, no exit),
// also for an argument with a blank, and the window comes up.
TEST(Startup, TheIconNameIsSetAndLeavingTheLoopEndsWithStatusZero) {
    QProcess probe;
    probe.start(QStringLiteral(REELSIFT_STARTUP_PROBE),
                {QStringLiteral("quit"), QStringLiteral("con espacio")});
    ASSERT_TRUE(probe.waitForFinished(60000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()), "ICON Reelsift Pro\n");
}

} // namespace
} // namespace reelsift::test
