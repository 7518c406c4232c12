/*
 * Tests the error-code table and CResult. Each table row must have a unique code and a non-empty
 * text, known codes map to fixed texts, and codes without a row get a text built from the decimal
 * code. CResult keeps a customised text for code 999 and records a location. Its printed report
 * goes to standard output only when the settings ask for it.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "core/CResult.h"
#include "core/LastError.h"
#include "core/Settings.h"

TEST(ErrorTable, HasUniqueCodesAndKnownTexts)
{
    std::set<int> codes;
    for (const auto& row : PDF_ErrorMsgList) {
        EXPECT_TRUE(codes.insert(row.code).second) << "duplicate code " << row.code;
        EXPECT_NE(std::string(row.message), "");
    }
    // The table must hold exactly 206 distinct codes, so adding or removing a row changes this
    // count.
    EXPECT_EQ(codes.size(), 206u);

    const std::pair<int, const char*> known[] = {
        {0, "成功"}, {20, "密码不正确"}, {30, "该容器已申请过证书"}, {44, "数据i2d失败"},
        {120, nullptr}, {0x0A000024, "PIN不正确"}, {0x0A000001, "失败"},
        {0x0A100017, "设备没有连接"}, {0x0A100018, "出现可导致程序崩溃的异常，且已经捕获"},
    };
    for (const auto& k : known) {
        // A null text only asks that the code has a row, so its text must not be the
        // undefined-code fallback.
        if (k.second)
            EXPECT_EQ(ErrorMessageFor(k.first), k.second) << k.first;
        else
            EXPECT_EQ(ErrorMessageFor(k.first).find("未定义"), std::string::npos) << k.first;
    }
}

TEST(ErrorTable, CodesWithoutRowFallBackToUndefinedText)
{
    // The fallback uses std::to_string, so hexadecimal codes such as 0x0A100004 appear in decimal
    // and negative codes keep their sign.
    for (int code : {31, 45, 46, 47, 48, 49, 61, -5, 0x0A100004, 0x0A10000E, 123456})
        EXPECT_EQ(ErrorMessageFor(code), "未定义的错误，错误码:" + std::to_string(code)) << code;
}

TEST(CResult, CodeTableAndCustomisedMessage)
{
    CResult r;
    EXPECT_EQ(r.ErrorCode(), 0);
    EXPECT_EQ(r.GetErrorMsg(), "成功");
    r.SetCustomizedMessage("x");
    EXPECT_EQ(r.ErrorCode(), 999);
    EXPECT_EQ(r.GetErrorMsg(), "x");
    r = 20;
    EXPECT_EQ(r.GetErrorMsg(), "密码不正确");
    EXPECT_TRUE(r == 20);
    // 999 is the code SetCustomizedMessage set, so assigning it again brings back "x".
    r = 999;
    EXPECT_EQ(r.GetErrorMsg(), "x") << "customised text is kept across code changes";

    CResult empty(nullptr, 0);
    empty = 20;
    EXPECT_EQ(empty.GetErrorMsg(), "未定义的错误，错误码:20");
}

TEST(CResult, LocationAndPrintLayout)
{
    CResult r;
    r = 20;
    r.SetErrorLocation("CertManager", "ImportCert", 300);
    EXPECT_EQ(r.GetErrorLocation(), "[FileName]:CertManager\r\n[functionName]:ImportCert\r\n[Line]:300\r\n");

    // On standard output only when the host asks for the diagnostics there.
    setenv("ZIR_STDOUT_DIAGNOSTICS", "1", 1);
    // Reload re-reads the settings, so the environment change takes effect before Print runs.
    Settings::Reload();
    testing::internal::CaptureStdout();
    r.Print("Fn");
    std::string out = testing::internal::GetCapturedStdout();
    // Both banners are 79 characters wide: 37+5+37 around ERROR and 38+3+38 around END.
    EXPECT_EQ(out, std::string(37, '*') + "ERROR" + std::string(37, '*') + "\r\n" +
                       "[Printf Function]:Fn\r\n[ErrorCode]:20\r\n[ErrorMsg]:密码不正确\r\n" +
                       r.GetErrorLocation() + std::string(38, '*') + "END" + std::string(38, '*') + "\r\n");

    unsetenv("ZIR_STDOUT_DIAGNOSTICS");
    Settings::Reload();
    testing::internal::CaptureStdout();
    r.Print("Fn");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the report goes to the log";
}

TEST(CResult, FailStoresMessageInLastError)
{
    CResult r = CResult::Fail(0x0A000024, "SkfUKey", "VerifyPin", 1);
    EXPECT_EQ(r.ErrorCode(), 0x0A000024);
    EXPECT_EQ(g_USBLastError.get(), "PIN不正确");
}
