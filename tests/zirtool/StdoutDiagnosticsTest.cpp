// The library's diagnostic lines (the GM object table at load, "start
// initFunclist", the USB id line) as its host sees them: nothing on the host's
// standard output, the lines in the log at DEBUG; ZIR_STDOUT_DIAGNOSTICS=1
// prints them on standard output as before. The host is a plain client (the
// probe) with a software token on a fake USB device.
#include <gtest/gtest.h>

#include "tests/zirtool/Run.h"

using namespace zttest;

TEST(StdoutDiagnostics, GoToTheLogUnlessAskedForOnStandardOutput)
{
    TempDir dir;
    const std::string store = dir.file("store");
    ASSERT_EQ(Shell(dir, std::string(SOFTSKF_CLI) + " make-test-token --serial DIAG0001 --dir " + Q(store)).rc, 0);
    ASSERT_EQ(Shell(dir, std::string(SOFTSKF_CLI) + " usb-device --serial DIAG0001 --out " + Q(dir.file("dev"))).rc, 0);
    auto run = [&](const std::string& extra, const std::string& log) {
        return Shell(dir, "env ZIR_SOFTSKF_DIR=" + Q(store) + " ZIR_SKF_LIBRARY=" + Q(SOFTSKF_LIB) +
                              " ZIR_SETTLE_MS=0 ZIR_LOG_FILE=" + Q(dir.file(log)) + " " + extra + " " + UMOCKDEV_RUN +
                              " --device " + Q(dir.file("dev")) + " -- " + PROBE_BIN);
    };
    const char* lines[] = {"gNIDs[0].nid=", "PID VID is 1ea8&c109", "start initFunclist"};

    Result quiet = run("", "quiet.log");
    EXPECT_EQ(quiet.rc, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "") << "the host's standard output is the host's";
    const std::string log = ReadFile(dir.file("quiet.log"));
    for (const char* line : lines)
        EXPECT_NE(log.find(std::string("DEBUG - ") + line), std::string::npos) << line << "\n" << log;

    Result loud = run("ZIR_STDOUT_DIAGNOSTICS=1", "loud.log");
    EXPECT_EQ(loud.rc, 0) << loud.err;
    for (const char* line : lines)
        EXPECT_NE(loud.out.find(line), std::string::npos) << line << "\n" << loud.out;
    EXPECT_NE(loud.out.find("gNIDs[13].nid="), std::string::npos) << "the whole table, at load";
    EXPECT_EQ(ReadFile(dir.file("loud.log")).find("gNIDs[0]"), std::string::npos);
}
