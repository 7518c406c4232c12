// Hot-plug campaign: two software tokens with certificates on fake USB
// devices are plugged and unplugged again and again while two client threads
// use the API the way a signing client does (device ids, PIN, certificate,
// seal signature). Calls may fail while a token is leaving; nothing may crash
// or race (scripts/hotplug-campaign.sh runs this under ASan and TSan and
// counts their reports), every arrival is matched by the departure of the
// same token, and the registry ends empty. Prints a one-line figure.
//
// ZIR_HOTPLUG_CYCLES sets the number of cycles (default 20, the CI run).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "api/zir_cert.h"
#include "api/zir_device.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "tests/device/FakeUsbSession.h"

using testsupport::SoftTokenStore;

namespace {

int cycles()
{
    const char* v = std::getenv("ZIR_HOTPLUG_CYCLES");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 20;
}

struct Counter {
    std::atomic<long> calls{0};
    std::atomic<long> ok{0};
    void count(bool success)
    {
        ++calls;
        if (success)
            ++ok;
    }
};

} // namespace

TEST(HotplugCampaign, TwoTokensComeAndGoWhileClientsSignAndReadCertificates)
{
    auto& s = Session();
    ASSERT_TRUE(s.store.MakeTestToken("CAMP000A"));
    ASSERT_TRUE(s.store.MakeTestToken("CAMP000B"));
    const std::set<std::string> both{"CAMP000A", "CAMP000B"};

    std::atomic<bool> stop{false};
    std::atomic<long> strangeIds{0};
    Counter ids, pins, certs, signs, infos;
    // The signing client: current token, PIN, certificate, seal signature.
    std::thread signer([&] {
        const std::string data = CBase64::Encode(std::string("campaign data"));
        while (!stop) {
            for (const auto& id : ZIRGetDeviceIds())
                if (!both.count(id))
                    ++strangeIds;
            ids.count(true);
            pins.count(ZIRVerifyPin(SoftTokenStore::kUserPin, "") == -1);
            std::string cert, sig;
            certs.count(ZIRGetCertData(cert));
            signs.count(ZIRSignSeal(data, sig));
            if (sig.empty())
                std::this_thread::sleep_for(std::chrono::microseconds(200));  // no token: do not spin
        }
    });
    // A second client switching tokens and reading certificate details.
    std::thread reader([&] {
        while (!stop) {
            auto list = ZIRGetDeviceIds();
            if (!list.empty()) {
                std::string id = list.back();
                ZIRChangeCurrentDeviceId(id);
            }
            std::string f[15];
            const bool ok = ZIRGetCertInfo(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10],
                                           f[11], f[12], f[13], f[14], "", "");
            infos.count(ok);
            ZIRCurrentCertIsSM2();
            std::this_thread::sleep_for(std::chrono::microseconds(ok ? 50 : 200));
        }
    });

    const int n = cycles();
    long arrivals = 0, departures = 0;
    for (int i = 0; i < n && !HasFatalFailure(); ++i) {
        ASSERT_TRUE(s.usb.Add(2));
        ASSERT_TRUE(s.usb.Add(3));
        std::set<std::string> arrived;
        for (int k = 0; k < 2; ++k) {
            auto e = s.events.Next();
            ASSERT_EQ(e.first, 1) << "cycle " << i;
            arrived.insert(e.second);
            ++arrivals;
        }
        ASSERT_EQ(arrived, both) << "cycle " << i;
        // The tokens stay until the signing client got a signature in (or a
        // short while passed), so departures meet calls in flight.
        const long signedBefore = signs.ok.load();
        for (int w = 0; w < 100 && signs.ok.load() == signedBefore; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(s.usb.Remove(3));
        ASSERT_TRUE(s.usb.Remove(2));
        std::set<std::string> departed;
        for (int k = 0; k < 2; ++k) {
            auto e = s.events.Next();
            ASSERT_EQ(e.first, 0) << "cycle " << i;
            departed.insert(e.second);
            ++departures;
        }
        ASSERT_EQ(departed, both) << "cycle " << i;
    }
    stop = true;
    signer.join();
    reader.join();

    const bool empty = ZIRGetDeviceIds().empty();
    std::string current;
    const bool noCurrent = !ZIRGetCurrentDeviceId(current);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(noCurrent);
    EXPECT_EQ(s.events.Pending(), 0u);
    EXPECT_EQ(strangeIds.load(), 0);
    EXPECT_GT(signs.ok.load(), 0) << "the clients never got a signature in";
    std::printf("hot-plug campaign: %d cycles, %ld arrivals, %ld departures; API calls: ids %ld, PIN %ld/%ld ok, "
                "certificate %ld/%ld ok, seal signature %ld/%ld ok, certificate info %ld/%ld ok; registry at the "
                "end: %s\n",
                n, arrivals, departures, ids.calls.load(), pins.ok.load(), pins.calls.load(), certs.ok.load(),
                certs.calls.load(), signs.ok.load(), signs.calls.load(), infos.ok.load(), infos.calls.load(),
                empty && noCurrent && s.events.Pending() == 0 ? "empty, no current token, no event left"
                                                              : "NOT CONSISTENT");
    std::fflush(stdout);
}

int main(int argc, char** argv)
{
    return RunFakeUsbSession(argc, argv, 2, [](FakeUsbSession&) {});
}
