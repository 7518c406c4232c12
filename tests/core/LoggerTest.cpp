/*
 * Tests logging through ZIRWriteLog and QLogger. It checks the record layout in the configured
 * file and that calls keep working whatever happens to the log. It also checks owner-only
 * permissions on the folders and files the logger creates, a rolled file included.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/stat.h>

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
    // A record is a bracketed timestamp with a fractional part, a bracketed number, the DEBUG
    // level, and then the text.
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

// The log may hold device ids and certificate details: folders the library
// creates for it are 0700 and its files 0600, also after a roll-over.
TEST(Logger, CreatesAPrivateFolderAndFiles)
{
    const char* root = std::getenv("ZIR_TEST_LOG_ROOT");
    ASSERT_NE(root, nullptr);
    std::system((std::string("rm -rf '") + root + "'").c_str());
    // Under umask 022 the default modes would be 0755 and 0644, so the 0700 and 0600 checked below
    // must be set by the library itself.
    umask(022);
    const std::string path = Settings::Get()->logFile;
    // rfind with position 0 checks that the log path starts with the test root.
    ASSERT_EQ(path.rfind(root, 0), 0u) << path;
    // More than one file holds (log4cplus rolls at 200 KiB at the least).
    for (int i = 0; i < 2500; ++i)
        ZIRWriteLog("record " + std::to_string(i) + std::string(100, '.'));
    // A missing path gives -1, which fails every mode check.
    auto mode = [](const std::string& p) {
        struct stat st {};
        return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    // Walks up from the file's folder one level at a time, stopping once the path is shorter than
    // the root.
    for (std::string dir = path.substr(0, path.rfind('/')); dir.size() >= std::string(root).size();
         dir = dir.substr(0, dir.rfind('/')))
        EXPECT_EQ(mode(dir), 0700) << dir;
    EXPECT_EQ(mode(path), 0600);
    // At least 2500 × 107 = 267,500 bytes were written, above the 204,800 of 200 KiB, so a rolled
    // file exists.
    EXPECT_EQ(mode(path + ".1"), 0600) << "rolled file";
}
