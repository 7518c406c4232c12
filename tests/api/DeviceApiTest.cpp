// The exported device and PIN functions over a registry of test double tokens.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/zir_device.h"
#include "core/LastError.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"

namespace {

// Exact last-error text the tests expect whenever a guarded call runs with no token registered.
const std::string kNoToken = "无法识别到UKey";
// Exact text expected from checkPin and ZIRIsPinVerified when a token is present but its PIN has
// not been verified.
const std::string kNoPin = "未验证Pin码";
// Exact text expected from checkZIR when the current token's type is refused. The type-2 token in
// GuardsRunInFixedOrder produces it.
const std::string kNotSkf = "UKey不支持此功能";

// Every test starts and ends with an empty registry in the process-wide UKeyManager. Tokens from
// one test therefore never reach the next.
class DeviceApi : public testing::Test {
protected:
    void SetUp() override
    {
        mgr()->RemoveAll();
        // An empty handler replaces whatever an earlier test registered. That handler then gets no
        // events from this test's adds and removes.
        mgr()->RegisterHandler({});
    }
    void TearDown() override { mgr()->RemoveAll(); }
    // The exported functions under test read this same singleton, so tokens added here are the
    // ones they see.
    static UKeyManager* mgr() { return UKeyManager::getInstance(); }
    // Registers a FakeToken and also returns it, so the test can read its counters or make it
    // throw. The registry holds its own reference.
    std::shared_ptr<FakeToken> add(const std::string& id, int type = 0)
    {
        auto t = std::make_shared<FakeToken>(id, type);
        mgr()->AddUKey(t);
        return t;
    }
};

TEST_F(DeviceApi, WithoutTokenEveryGuardedCallFailsWithNoTokenText)
{
    // The sentinel lets the test show that failing calls leave their output argument as it was.
    std::string out = "untouched";
    struct Call { const char* name; std::function<bool()> call; };
    const Call calls[] = {
        {"checknull", [] { return checknull(); }},
        {"checkPin", [] { return checkPin(); }},
        {"checkZIR", [] { return checkZIR(); }},
        {"ZIRIsPinVerified", [] { return ZIRIsPinVerified(); }},
        {"ZIRGetUkeyType", [&] { return ZIRGetUkeyType(out); }},
        {"ZIRGetCurrentDeviceId", [&] { return ZIRGetCurrentDeviceId(out); }},
        {"ZIRChangeCurrentDeviceId", [&] { return ZIRChangeCurrentDeviceId(out); }},
        {"ZIRLibName", [] { return !ZIRLibName().empty(); }},
    };
    for (const auto& c : calls) {
        // The last error is overwritten before each call, so the next check proves that this call
        // wrote kNoToken, not an earlier one.
        g_USBLastError = "reset";
        EXPECT_FALSE(c.call()) << c.name;
        EXPECT_EQ(ZIRGetLastError(), kNoToken) << c.name;
    }
    EXPECT_EQ(out, "untouched") << "outputs are written only on success";
    // ZIRVerifyPin reports failure as 0 rather than false. -1 is its success value, as the later
    // tests show.
    EXPECT_EQ(ZIRVerifyPin("123456", ""), 0);
    EXPECT_EQ(ZIRGetLastError(), kNoToken);
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
}

TEST_F(DeviceApi, GuardsRunInFixedOrder)
{
    // Type 2 passes the presence guard but fails both the PIN guard and the type guard, so each
    // guard's text can be told apart.
    add("B-2nd-kind", 2);
    ASSERT_TRUE(checknull());
    EXPECT_FALSE(checkPin());
    EXPECT_EQ(ZIRGetLastError(), kNoPin);
    // With the PIN still unverified, checkZIR reports the type text, not kNoPin.
    EXPECT_FALSE(checkZIR());
    EXPECT_EQ(ZIRGetLastError(), kNotSkf);
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRGetLastError(), kNoPin);

    std::string type;
    // Reading the type needs only a token, not a verified PIN. The type comes back as decimal
    // text, so 2 becomes "2".
    ASSERT_TRUE(ZIRGetUkeyType(type));
    EXPECT_EQ(type, "2");
    // A successful verify (-1) is what turns checkPin and ZIRIsPinVerified to true.
    ASSERT_EQ(ZIRVerifyPin("123456", ""), -1);
    EXPECT_TRUE(checkPin());
    EXPECT_TRUE(ZIRIsPinVerified());
}

TEST_F(DeviceApi, VerifyPinReturnsMinusOneRetriesOrZero)
{
    auto a = add("A");
    auto b = add("B");
    // 5 is the retry count from the wrong-PIN attempt. Only A, the current token (smallest id), is
    // asked, as its verifyCalls shows.
    EXPECT_EQ(ZIRVerifyPin("wrong", ""), 5) << "empty id verifies the current token";
    EXPECT_EQ(a->verifyCalls, 1);
    EXPECT_EQ(ZIRGetLastError(), "密码不正确");
    EXPECT_EQ(ZIRVerifyPin("123456", "B"), -1);
    EXPECT_EQ(b->verifyCalls, 1);
    std::string cur;
    ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
    EXPECT_EQ(cur, "B") << "verifying another token makes it current";
    EXPECT_EQ(ZIRGetLastError(), "密码不正确") << "a success does not clear the last error";

    EXPECT_EQ(ZIRVerifyPin("123456", "nope"), 0) << "an unknown id is a failure, never -1 (success)";
    EXPECT_EQ(ZIRGetLastError(), "获取USB信息失败");

    // throwOnVerify makes the fake throw. ZIRVerifyPin catches it, returns 0 and stores the
    // exception's text as the last error.
    b->throwOnVerify = true;
    EXPECT_EQ(ZIRVerifyPin("123456", "B"), 0) << "an exception never reaches the caller";
    EXPECT_EQ(ZIRGetLastError(), "device exploded");
}

TEST_F(DeviceApi, SwitchingCurrentTokenById)
{
    // The ids are added in reverse order, so getting "a-first" back shows the pick goes by
    // smallest id, not by insertion.
    add("b-second");
    add("a-first");
    std::string cur;
    ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
    EXPECT_EQ(cur, "a-first") << "the smallest id is chosen when none was";

    std::string id = "b-second";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
    EXPECT_EQ(cur, "b-second");

    // Matching is exact and case-sensitive. An uppercased id, an unknown id and the empty string
    // each fail with the same text and keep "b-second" current.
    for (std::string bad : {"B-SECOND", "unknown", ""}) {
        EXPECT_FALSE(ZIRChangeCurrentDeviceId(bad)) << bad;
        EXPECT_EQ(ZIRGetLastError(), "未定义的错误，错误码:31");
        ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
        EXPECT_EQ(cur, "b-second") << "current token unchanged";
    }
    // Ids are listed in ascending order whatever the insertion order was.
    EXPECT_EQ(ZIRGetDeviceIds(), (std::vector<std::string>{"a-first", "b-second"}));
    EXPECT_EQ(ZIRLibName(), "libfake.so");
}

TEST_F(DeviceApi, RemovingATokenClearsCurrentOnlyWhenItWasCurrent)
{
    add("a");
    add("b");
    std::string id = "b";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    // Removing a token that is not current leaves the current selection alone.
    mgr()->RemoveUKey("a");
    std::string cur;
    ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
    EXPECT_EQ(cur, "b");
    add("c");
    // b leaves while it is current. Only c remains, so the fallback pick is c.
    mgr()->RemoveUKey("b");
    ASSERT_TRUE(ZIRGetCurrentDeviceId(cur));
    EXPECT_EQ(cur, "c") << "after the current one left, the first remaining is chosen";
}

TEST_F(DeviceApi, HandlerReceivesEventsAndOnlyTheLastRegisteredOne)
{
    std::vector<std::pair<int, std::string>> first, second;
    std::function<void(int, const std::string&)> h1 = [&](int e, const std::string& id) { first.emplace_back(e, id); };
    std::function<void(int, const std::string&)> h2 = [&](int e, const std::string& id) { second.emplace_back(e, id); };
    mgr()->HandleDevStatusChange(1, "dropped"); // no handler: silently dropped
    // Registering replaces the handler rather than adding a second one. h1 therefore sees only the
    // event sent before h2 arrived.
    ZIRRegister(h1);
    mgr()->HandleDevStatusChange(1, "x");
    ZIRRegister(h2);
    mgr()->HandleDevStatusChange(1, "y");
    // The event kind and the id reach the handler unchanged and in the order they were sent.
    mgr()->HandleDevStatusChange(0, "y");
    EXPECT_EQ(first, (std::vector<std::pair<int, std::string>>{{1, "x"}}));
    EXPECT_EQ(second, (std::vector<std::pair<int, std::string>>{{1, "y"}, {0, "y"}}));

    // The handler throws an int. The test passes only if HandleDevStatusChange keeps the exception
    // from escaping.
    std::function<void(int, const std::string&)> thrower = [](int, const std::string&) { throw 1; };
    ZIRRegister(thrower);
    mgr()->HandleDevStatusChange(1, "z"); // must not propagate into the listener
}

TEST_F(DeviceApi, TokenStaysAliveWhileACallHoldsIt)
{
    auto t = add("held");
    std::weak_ptr<FakeToken> weak = t;
    // GetCurrentUKey hands out a shared owner. Its reference keeps the token alive after both the
    // test's and the registry's references are dropped.
    auto inUse = mgr()->GetCurrentUKey();
    t.reset();
    mgr()->RemoveUKey("held");
    EXPECT_FALSE(weak.expired());
    inUse.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(Registry, ParseVidPid)
{
    // The text has 21 characters, since the doubled backslash is one character. That is the length
    // passed next.
    const char text[] = "USB\\VID_1EA8&PID_C109";
    // The hex after VID_ and after PID_ are joined with "&".
    EXPECT_EQ(UKeyManager::parseVidPid(text, 21), "1EA8&C109");
    // Without a PID_ part the result is empty, just as for a null pointer.
    EXPECT_EQ(UKeyManager::parseVidPid("USB\\VID_1EA8", 12), "");
    EXPECT_EQ(UKeyManager::parseVidPid(nullptr, 5), "");
    // The library map is keyed by exactly this joined form.
    EXPECT_EQ(UKeyManager::LibraryMap().count("1EA8&C109"), 1u);
}

} // namespace
