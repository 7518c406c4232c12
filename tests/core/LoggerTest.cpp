#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "api/zir_device.h"
#include "core/QLogger.h"
#include "core/Settings.h"

TEST(Logger, WritesRecordsInLayout)
{
    const std::string path = Settings::Get()->logFile;
    ZIRWriteLog("hello from the log test");
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << "log folder is created when missing: " << path;
    std::stringstream all;
    all << in.rdbuf();
    const std::regex line(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d,\d+\.?\d*\] \[\d+\] DEBUG - hello from the log test)");
    EXPECT_TRUE(std::regex_search(all.str(), line)) << all.str();
}

TEST(Logger, UnwritablePathNeverBreaksCalls)
{
    ZIRWriteLog("goes nowhere");
    QLogger::GetInstance()->Error("still fine");
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    EXPECT_EQ(ZIRVerifyPin("123456", ""), 0);
    EXPECT_EQ(ZIRGetLastError(), "无法识别到UKey");
}
