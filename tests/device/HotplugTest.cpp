// Hot-plug through the exported API: fake USB devices (umockdev) paired with
// software SKF tokens. The steps share one library session, so each test
// leaves no device plugged.
#include <gtest/gtest.h>

#include "api/zir_cert.h"
#include "api/zir_device.h"
#include "core/CBase64.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "tests/device/FakeUsbSession.h"

using testsupport::FakeUsb;
using testsupport::SoftTokenStore;
using Event = testsupport::StatusEvents::Event;
using namespace std::chrono_literals;

namespace {

std::string currentId()
{
    std::string id;
    return ZIRGetCurrentDeviceId(id) ? id : std::string("(none)");
}

} // namespace

TEST(Hotplug, TokenAppearsIsUsableAndDisappears)
{
    auto& s = Session();
    const std::string pem = s.store.dir() + "/hot1.pem";
    ASSERT_TRUE(s.store.MakeTestToken("HOT00001", "sm2", pem));
    ASSERT_TRUE(s.usb.Add(2));
    EXPECT_EQ(s.events.Next(), Event(1, "HOT00001"));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"HOT00001"});
    EXPECT_EQ(currentId(), "HOT00001");

    EXPECT_EQ(ZIRVerifyPin("00000000", ""), 5);  // wrong PIN: tries left
    EXPECT_FALSE(ZIRIsPinVerified());
    EXPECT_EQ(ZIRVerifyPin(SoftTokenStore::kUserPin, ""), -1);
    EXPECT_TRUE(ZIRIsPinVerified());

    std::string cert;
    ASSERT_TRUE(ZIRGetCertData(cert)) << ZIRGetLastError();
    std::string der;
    RunCommand("openssl x509 -in '" + pem + "' -outform DER | openssl base64 -A", &der);
    EXPECT_EQ(cert, der);
    EXPECT_TRUE(ZIRCurrentCertIsSM2());

    ASSERT_TRUE(s.usb.Remove(2));
    EXPECT_EQ(s.events.Next(), Event(0, "HOT00001"));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    EXPECT_EQ(currentId(), "(none)");
    EXPECT_EQ(ZIRGetLastError(), "无法识别到UKey");
    EXPECT_TRUE(s.store.Delete("HOT00001"));
}

TEST(Hotplug, UnknownDeviceIsIgnored)
{
    auto& s = Session();
    ASSERT_TRUE(s.usb.Add(5, 0x046d, 0xc077));
    EXPECT_TRUE(s.events.None(300ms));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    ASSERT_TRUE(s.usb.Remove(5));
    EXPECT_TRUE(s.events.None(300ms));
}

TEST(Hotplug, DepartureRemovesTheTokenThatLeft)
{
    auto& s = Session();
    ASSERT_TRUE(s.store.Init("TWO0000A"));
    ASSERT_TRUE(s.usb.Add(2));
    ASSERT_EQ(s.events.Next(), Event(1, "TWO0000A"));
    ASSERT_TRUE(s.store.Init("TWO0000B"));
    ASSERT_TRUE(s.usb.Add(3));
    ASSERT_EQ(s.events.Next(), Event(1, "TWO0000B"));
    EXPECT_EQ(SortedIds(), (std::vector<std::string>{"TWO0000A", "TWO0000B"}));

    // The second token leaves while the first is current: the first stays
    // current, PIN state included.
    std::string a = "TWO0000A";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(a));
    ASSERT_EQ(ZIRVerifyPin(SoftTokenStore::kUserPin, "TWO0000A"), -1);
    ASSERT_TRUE(s.usb.Remove(3));
    EXPECT_EQ(s.events.Next(), Event(0, "TWO0000B"));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"TWO0000A"});
    EXPECT_EQ(currentId(), "TWO0000A");
    EXPECT_TRUE(ZIRIsPinVerified());

    // It comes back and is made current; when it leaves again the current
    // token is cleared, and the next request picks the remaining one.
    ASSERT_TRUE(s.usb.Add(3));
    ASSERT_EQ(s.events.Next(), Event(1, "TWO0000B"));
    std::string b = "TWO0000B";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(b));
    ASSERT_TRUE(s.usb.Remove(3));
    EXPECT_EQ(s.events.Next(), Event(0, "TWO0000B"));
    EXPECT_EQ(currentId(), "TWO0000A");

    ASSERT_TRUE(s.usb.Remove(2));
    EXPECT_EQ(s.events.Next(), Event(0, "TWO0000A"));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    EXPECT_TRUE(s.events.None(200ms));
    s.store.Delete("TWO0000A");
    s.store.Delete("TWO0000B");
}

TEST(Hotplug, TokenWithoutUsbPositionLeavesWhenItsDeviceIsAbsent)
{
    auto& s = Session();
    // A token registered without a USB position (as by a start-up path that
    // does not know it).
    ASSERT_TRUE(s.store.Init("NOPOS001"));
    auto token = std::make_shared<SkfUKey>("libEsZIRMidware.dylib");
    ASSERT_TRUE(token->IsInit());
    ASSERT_EQ(UKeyManager::getInstance()->AddUKey(token), "NOPOS001");
    token.reset();

    // A recognised device without a token of its own comes and goes (no free
    // SKF device to pair it with); the token's device is still present.
    ASSERT_TRUE(s.usb.Add(6));
    EXPECT_TRUE(s.events.None(300ms));
    ASSERT_TRUE(s.usb.Remove(6));
    EXPECT_TRUE(s.events.None(300ms));
    EXPECT_EQ(SortedIds(), std::vector<std::string>{"NOPOS001"});

    // Now its device is gone: the next recognised departure drops it.
    ASSERT_TRUE(s.store.Unplug("NOPOS001"));
    ASSERT_TRUE(s.usb.Add(6));
    EXPECT_TRUE(s.events.None(300ms));
    ASSERT_TRUE(s.usb.Remove(6));
    EXPECT_EQ(s.events.Next(), Event(0, "NOPOS001"));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    s.store.Delete("NOPOS001");
}

TEST(Hotplug, MissingSkfLibraryRegistersNothing)
{
    auto& s = Session();
    ASSERT_TRUE(s.store.Init("NOLIB001"));
    s.store.UseForLibrary(20, s.store.dir() + "/no-such-libskf.so");
    ASSERT_TRUE(s.usb.Add(7));
    EXPECT_TRUE(s.events.None(500ms));
    EXPECT_TRUE(ZIRGetDeviceIds().empty());
    EXPECT_EQ(ZIRGetLastError(), "枚举设备失败");  // the failed open, not a crash
    s.store.UseForLibrary(20);
    ASSERT_TRUE(s.usb.Remove(7));
    EXPECT_TRUE(s.events.None(300ms));
    s.store.Delete("NOLIB001");
}

int main(int argc, char** argv)
{
    return RunFakeUsbSession(argc, argv, 20, [](FakeUsbSession&) {});
}
