// The start-up path run as a separate process: a failure that leaves start-up shows the
// "Error Inesperado" box, reports on standard error and ends with a non-zero status.
#include <gtest/gtest.h>

#include "child_process.h"

namespace reelsift::test {
namespace {

TEST(Startup, AFailureLeavingStartUpShowsTheBoxThenTheReportAndFails) {
    const ProgramRun probe = run_program({REELSIFT_STARTUP_PROBE, "fatal"});
    EXPECT_GT(probe.status, 0); // ended by itself, with a failure status
    EXPECT_EQ(probe.out, "BOX error|Error Inesperado|Error crítico no controlado:\n\n"
                         "fallo de prueba al construir\n");
    EXPECT_NE(probe.err.find("std::runtime_error: fallo de prueba al construir"), std::string::npos)
        << probe.err;
}

// The whole path: outside Windows ensure_admin returns at once (no second process, no exit),
// also for an argument with a blank, and the window comes up.
TEST(Startup, TheIconNameIsSetAndLeavingTheLoopEndsWithStatusZero) {
    const ProgramRun probe = run_program({REELSIFT_STARTUP_PROBE, "quit", "con espacio"});
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.out, "ICON Reelsift Pro\n");
}

} // namespace
} // namespace reelsift::test
