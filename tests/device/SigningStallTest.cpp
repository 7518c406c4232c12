// A time-stamp service that stalls must not stall the token: while one thread
// signs a PKCS#7 whose time-stamp request hangs at the cloud simulator (delay
// fault), the other calls on the same token answer at once, and the token's
// departure is reported on time. Fake USB (umockdev), the software token and
// the simulator; prints the measured figures.
#include <gtest/gtest.h>

#include <openssl/pkcs7.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/zir_cert.h"
#include "api/zir_device.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"
#include "tests/device/FakeUsbSession.h"
#include "tests/support/CloudSim.h"

using testsupport::SoftTokenStore;
using Event = testsupport::StatusEvents::Event;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int kSettleMs = 100;
constexpr int kStallMs = 3000;       // the time-stamp service's delay
constexpr auto kSignStarted = 500ms; // the token has signed by then; the request hangs
constexpr long kPromptMs = 200;      // what "at once" means for the other calls

testsupport::CloudSim*& Sim()
{
    static testsupport::CloudSim* sim = nullptr;
    return sim;
}

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

template <typename F>
long timed(F&& call)
{
    const auto start = Clock::now();
    call();
    return msSince(start);
}

bool hasTimeStamp(const std::string& base64)
{
    const ByteArray der = CBase64::Decode(base64);
    const unsigned char* p = der.data();
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, der.length()));
    if (!p7 || !PKCS7_type_is_signed(p7.get()))
        return false;
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
    return si && PKCS7_get_attribute(si, NID_id_smime_aa_timeStampToken) != nullptr;
}

} // namespace

TEST(SigningStall, OtherCallsAndTheDepartureDoNotWaitForTheTimeStampService)
{
    auto& s = Session();
    ASSERT_TRUE(Sim() && Sim()->ok()) << (Sim() ? Sim()->error() : "no simulator");
    // A token registered without a USB position: its departure is found by
    // asking the SKF library one settle delay after a recognised departure,
    // which needs the token itself.
    ASSERT_TRUE(s.store.MakeTestToken("STALL001", "rsa"));
    auto token = std::make_shared<SkfUKey>("libEsZIRMidware.dylib");
    ASSERT_TRUE(token->IsInit());
    ASSERT_EQ(UKeyManager::getInstance()->AddUKey(token), "STALL001");
    token.reset();
    ASSERT_EQ(ZIRVerifyPin(SoftTokenStore::kUserPin, "STALL001"), -1) << ZIRGetLastError();

    ASSERT_TRUE(Sim()->setFault("tsa", "delay:" + std::to_string(kStallMs)));
    std::atomic<bool> signDone{false};
    bool signedOk = false;
    std::string signature;
    long signMs = 0;
    std::thread signer([&] {
        signMs = timed([&] { signedOk = ZIRSignP7(CBase64::Encode(std::string("stalled data")), signature, 0); });
        signDone = true;
    });
    std::this_thread::sleep_for(kSignStarted);

    std::string cert;
    bool certOk = false;
    std::vector<std::string> ids;
    int pinAnswer = 0;
    const long certMs = timed([&] { certOk = ZIRGetCertData(cert); });
    const long idsMs = timed([&] { ids = ZIRGetDeviceIds(); });
    const long pinMs = timed([&] { pinAnswer = ZIRVerifyPin(SoftTokenStore::kUserPin, "STALL001"); });
    EXPECT_TRUE(certOk);
    EXPECT_EQ(ids, std::vector<std::string>{"STALL001"});
    EXPECT_EQ(pinAnswer, -1);
    EXPECT_LE(certMs, kPromptMs);
    EXPECT_LE(idsMs, kPromptMs);
    EXPECT_LE(pinMs, kPromptMs);

    // The token's device goes; a recognised device comes and goes, and one
    // settle delay later the library finds the token absent.
    ASSERT_TRUE(s.store.Unplug("STALL001"));
    ASSERT_TRUE(s.usb.Add(6));
    EXPECT_TRUE(s.events.None(std::chrono::milliseconds(kSettleMs + 300)));
    const auto unplugged = Clock::now();
    ASSERT_TRUE(s.usb.Remove(6));
    const Event departure = s.events.Next(5s);
    const long departureMs = msSince(unplugged);
    EXPECT_EQ(departure, Event(0, "STALL001"));
    EXPECT_LE(departureMs, kSettleMs + 50);
    // All of that happened while the time-stamp request still hung.
    EXPECT_FALSE(signDone.load());

    signer.join();
    ASSERT_TRUE(Sim()->setFault("tsa", "none"));
    EXPECT_TRUE(signedOk) << ZIRGetLastError();
    EXPECT_TRUE(hasTimeStamp(signature));
    EXPECT_GE(signMs, kStallMs);
    std::printf("signing stall: signature with time-stamp after %ld ms (service delay %d ms); meanwhile "
                "ZIRGetCertData %ld ms, ZIRGetDeviceIds %ld ms, ZIRVerifyPin %ld ms, departure reported %ld ms "
                "after the unplug (settle delay %d ms)\n",
                signMs, kStallMs, certMs, idsMs, pinMs, departureMs, kSettleMs);
    s.store.Delete("STALL001");
}

int main(int argc, char** argv)
{
    setenv("ZIR_TIMESTAMP", "1", 1);
    testsupport::CloudSim sim;
    Sim() = &sim;
    if (sim.ok())
        sim.pointSettings();
    const int rc = RunFakeUsbSession(argc, argv, kSettleMs, [](FakeUsbSession&) {});
    Sim() = nullptr;
    return rc;
}
