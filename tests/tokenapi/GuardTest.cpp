// The fixed checks of the certificate, seal, container and PIN functions,
// through the exported functions: no token, PIN not verified, a token of the
// second kind. Each failure must leave the output arguments untouched.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "api/zir.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"

namespace {

// The exact last-error texts the library sets for no token, for PIN not verified and for an
// unsupported token. They are compared byte for byte, so they must match the library's strings
// exactly.
const char kNoToken[] = "无法识别到UKey";
const char kNoPin[] = "未验证Pin码";
const char kNotSkf[] = "UKey不支持此功能";
// Put into every output argument before a call. A failing call must leave each one equal to this.
const std::string kUntouched = "untouched";

// call reports whether the exported function succeeded. Every situation run here expects false.
struct Case {
    const char* name;
    std::function<bool(std::string& out)> call;  // true when the call succeeded
};

// Every function of the group, each writing to `out` only on success.
std::vector<Case> AllCalls()
{
    // ZIRClearSecureState returns nothing, so its case reports false to fit the shape; only its
    // last-error text is checked. ZIRCurrentCertIsSM2 has no output argument and is judged by its
    // result alone.
    return {
        {"ZIRGetContainers", [](std::string&) { return !ZIRGetContainers().empty(); }},
        {"ZIRGetUkeyStampImgNames", [](std::string&) { return !ZIRGetUkeyStampImgNames().empty(); }},
        {"ZIRGetImgWithName", [](std::string& out) { std::string n = "a_1_2"; return ZIRGetImgWithName(n, out); }},
        {"ZIRGetUkeyStampImg",
         [](std::string& out) {
             // Odd starting values, so any write by a failing call shows. They are checked only
             // when the call fails.
             int w = 7, h = 9;
             std::string extra = kUntouched, name = kUntouched;
             bool ok = ZIRGetUkeyStampImg(w, h, extra, name, out);
             EXPECT_TRUE(ok || (w == 7 && h == 9 && extra == kUntouched && name == kUntouched));
             return ok;
         }},
        {"ZIRGetGMSeal", [](std::string& out) { return ZIRGetGMSeal(out); }},
        {"ZIRGetCertInfo",
         [](std::string& out) {
             // ZIRGetCertInfo has fifteen output strings: out plus these fourteen, each preset to
             // the sentinel.
             std::string s[14];
             for (auto& x : s)
                 x = kUntouched;
             bool ok = ZIRGetCertInfo(out, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                      s[12], s[13], "", "");
             for (auto& x : s)
                 EXPECT_TRUE(ok || x == kUntouched);
             return ok;
         }},
        {"ZIRGetCertData", [](std::string& out) { return ZIRGetCertData(out); }},
        {"ZIRGetEncCertData", [](std::string& out) { return ZIRGetEncCertData(out); }},
        {"ZIRImportSeal", [](std::string&) { return ZIRImportSeal("AAAA", "a_1_2"); }},
        {"ZIRDeleteAllImg", [](std::string&) { return ZIRDeleteAllImg(); }},
        {"ZIRClearUkey", [](std::string&) { return ZIRClearUkey(); }},
        {"ZIRClearUkeyCnt", [](std::string& out) { return ZIRClearUkeyCnt(out); }},
        {"ZIRChangePIN", [](std::string&) { return ZIRChangePIN("123456", "654321"); }},
        {"ZIRUnblockPIN", [](std::string&) { return ZIRUnblockPIN("654321"); }},
        {"ZIRClearSecureState", [](std::string&) { ZIRClearSecureState(); return false; }},
        {"ZIRCurrentCertIsSM2", [](std::string&) { return ZIRCurrentCertIsSM2(); }},
    };
}

// The text each function leaves, by situation; nullptr: the previous text stays.
struct Expect {
    const char* name;
    // Text expected when no token is registered at all.
    const char* noToken;
    const char* noPin;   // type-2 token, PIN not verified
    const char* type2;   // type-2 token, PIN verified
};

// Keyed by the same names as AllCalls; expectFor throws on a name missing here, so each new case
// needs a row. A nullptr column means the call must leave the previous text unchanged. For
// example, ZIRCurrentCertIsSM2 sets no text even when there is no token.
const Expect kExpect[] = {
    {"ZIRGetContainers", kNoToken, nullptr, nullptr},
    {"ZIRGetUkeyStampImgNames", kNoToken, kNotSkf, kNotSkf},
    {"ZIRGetImgWithName", kNoToken, kNotSkf, kNotSkf},
    {"ZIRGetUkeyStampImg", kNoToken, nullptr, nullptr},  // the fake's own failure text aside
    {"ZIRGetGMSeal", kNoToken, nullptr, nullptr},
    {"ZIRGetCertInfo", kNoToken, nullptr, nullptr},
    {"ZIRGetCertData", kNoToken, nullptr, nullptr},
    {"ZIRGetEncCertData", kNoToken, nullptr, nullptr},
    {"ZIRImportSeal", kNoToken, kNoPin, nullptr},
    {"ZIRDeleteAllImg", kNoToken, kNoPin, kNotSkf},
    {"ZIRClearUkey", kNoToken, kNotSkf, kNotSkf},
    {"ZIRClearUkeyCnt", kNoToken, kNotSkf, kNotSkf},
    {"ZIRChangePIN", kNoToken, nullptr, nullptr},
    {"ZIRUnblockPIN", kNoToken, kNotSkf, kNotSkf},
    {"ZIRClearSecureState", kNoToken, nullptr, nullptr},
    {"ZIRCurrentCertIsSM2", nullptr, nullptr, nullptr},
};

const Expect& expectFor(const std::string& name)
{
    for (const auto& e : kExpect)
        if (name == e.name)
            return e;
    // Thrown rather than ignored, so a case without an expectation fails the test instead of
    // passing unchecked.
    throw std::logic_error("no expectation for " + name);
}

// A second-kind token (type 2) whose operations the group must never reach,
// except the certificate reads that go through the common interface.
class SecondKindToken : public FakeToken {
public:
    // A type-2 token with the fake's default PIN "123456" and six tries. Its certificate read
    // fails with code 57 and its stamp read with 18, so the functions that reach those reads fail
    // through the fake's own codes.
    SecondKindToken() : FakeToken("SECOND-KIND", 2) {}
    CResult GetCertData() override { return CResult::Fail(57, "FakeToken", "GetCertData", __LINE__); }
    CResult GetStampImg(ByteArray&, int&, int&, std::string&, std::string&) override
    {
        return CResult::Fail(18, "FakeToken", "GetStampImg", __LINE__);
    }
};

// field selects the column of kExpect for the situation. Each call gets a fresh sentinel and a
// known baseline text. The call must then fail and leave out untouched. The last error must equal
// the column's text, or the baseline when the column has nullptr.
void RunSituation(const char* Expect::*field, const char* situation)
{
    for (auto& c : AllCalls()) {
        SCOPED_TRACE(std::string(situation) + ": " + c.name);
        std::string out = kUntouched;
        // Put a known text in place, through a failing exported call.
        std::string unknown = "no-such-device";
        // Changing to an id that is not registered fails and sets a last-error text. That text is
        // the baseline for calls that must not touch it.
        ZIRChangeCurrentDeviceId(unknown);
        const std::string before = ZIRGetLastError();
        EXPECT_FALSE(c.call(out));
        EXPECT_EQ(out, kUntouched);
        const char* text = expectFor(c.name).*field;
        if (text) {
            EXPECT_EQ(ZIRGetLastError(), text);
        } else if (std::string(c.name) != "ZIRGetUkeyStampImg" && std::string(c.name) != "ZIRGetCertInfo" &&
                   std::string(c.name) != "ZIRGetCertData") {
            EXPECT_EQ(ZIRGetLastError(), before);
        }
    }
}

TEST(TokenApiGuards, NoTokenGivesItsTextAndTouchesNothing)
{
    // Requires that no token is registered in this process yet. The other test removes its token
    // at the end so this one can hold.
    ASSERT_TRUE(ZIRGetDeviceIds().empty());
    RunSituation(&Expect::noToken, "no token");
}

TEST(TokenApiGuards, SecondKindTokenIsRefusedInTheFixedOrder)
{
    auto token = std::make_shared<SecondKindToken>();
    auto* manager = UKeyManager::getInstance();
    // AddUKey answers the id it registered the token under.
    ASSERT_EQ(manager->AddUKey(token), "SECOND-KIND");
    std::string id = "SECOND-KIND";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    RunSituation(&Expect::noPin, "PIN not verified");
    // -1 means verified. "123456" is the fake's PIN.
    ASSERT_EQ(ZIRVerifyPin("123456", ""), -1);
    RunSituation(&Expect::type2, "PIN verified");
    // Exactly one call, the verification above. A guarded function that verified on its own would
    // raise the count.
    EXPECT_EQ(token->verifyCalls.load(), 1);  // no function of the group verified behind our back
    manager->RemoveUKey("SECOND-KIND");
}

TEST(TokenApiGuards, CertDetailOfBadInputIsEmpty)
{
    // Text that does not decode and decoded bytes that are not a certificate both give an empty
    // string, as does an unknown item id.
    EXPECT_EQ(ZIRGetCertDetail("not base64 at all!", 1), "");
    EXPECT_EQ(ZIRGetCertDetail("AAAA", 1), "");  // Base64, not a certificate
    EXPECT_EQ(ZIRGetCertDetail("", 17), "");
}

TEST(StampImageName, SizeComesFromTheName)
{
    struct {
        const char* name;
        bool found;
        int width, height;
    } const cases[] = {
        {"sign_200_100.png", true, 200, 100}, {"200_100", true, 200, 100},    {"x_12_34_56", false, -1, -1},
        {"noseparator.png", false, -1, -1},   {"sign_abc_100", false, -1, -1}, {"sign_99999999999_1", false, -1, -1},
        {"_1_2", true, 1, 2},                 {"a_7x_8y", true, 7, 8},
    };
    // w and h keep their -1 on a miss. The table shows which names pass: a third numeric part, no
    // separator, a non-numeric part or an out-of-range number fail, while an empty prefix and
    // trailing non-digits after the numbers pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int w = -1, h = -1;
        EXPECT_EQ(SkfUKey::getStampSizeByFileName(c.name, w, h), c.found);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

} // namespace
