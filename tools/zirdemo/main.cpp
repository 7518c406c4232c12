// zirdemo: a token's life seen through the exported API. A software SKF token
// is created with the softskf CLI, a fake USB device (1ea8:c109) is plugged
// for it on umockdev's testbed, and the demo shows the token appear (the
// client callback), become current, have its PIN verified and its
// certificate read, then disappear when the device is unplugged.
//
// usage: umockdev-wrapper zirdemo --softskf-cli PATH --softskf-lib PATH [--store DIR]
//                                 [--softshe-cli PATH --softshe-lib PATH]
#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "SecondKindStep.h"
#include "SignSession.h"
#include "api/zir.h"
#include "softskf/usb/UsbDescription.h"

namespace {

using Clock = std::chrono::steady_clock;

// Events from the library's listener thread, waited for on the main thread.
struct Events {
    // Guards queue; the listener-thread handler and Next both lock it before touching the queue.
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::pair<int, std::string>> queue;

    // Waits up to `seconds` (10 by default) for an event and pops the oldest one, so events come
    // out in arrival order. It returns false on timeout and leaves `event` unchanged.
    bool Next(std::pair<int, std::string>& event, int seconds = 10)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes an event queued before the wait count at once, and it makes spurious
        // wakeups go back to waiting.
        if (!cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return !queue.empty(); }))
            return false;
        event = queue.front();
        queue.pop_front();
        return true;
    }
};

// Both the sysfs path and the description are built with port 2. This is why the removal at the
// end addresses the same device that was plugged.
const std::string kSysfs = "/sys" + softskf::UsbDevicePath(2);
const std::string kDevice = softskf::UsbDescription(2, 3, softskf::kSkfProduct);
// A second token (RSA) at port 1-3 for the signing session.
const std::string kSysfs2 = "/sys" + softskf::UsbDevicePath(3);
const std::string kDevice2 = softskf::UsbDescription(3, 4, softskf::kSkfProduct);

// Scans for the first `name` that has a word after it and returns that word. A name given as the
// last argument, with no value, falls back.
std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback = "")
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (name == argv[i])
            return argv[i + 1];
    }
    return fallback;
}

// Flushes the echo so it prints before the child's output. It returns system()'s raw status, which
// callers only compare with 0.
int run(const std::string& command)
{
    std::printf("   $ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str());
}

// Joins the ids with ", ", so three tokens read "a, b, c". With no tokens it returns "(none)".
std::string idList()
{
    std::string text;
    for (const auto& id : ZIRGetDeviceIds())
        text += (text.empty() ? "" : ", ") + id;
    return text.empty() ? "(none)" : text;
}

// Returns false so that each step can write `return fail(...)`. The library's last error is
// printed alongside the step's name.
bool fail(const char* what)
{
    std::printf("FAILED: %s (last error: %s)\n", what, ZIRGetLastError().c_str());
    return false;
}

// Runs the steps in a fixed order: create the token files, register the callback, plug the device,
// use the token, optionally run the RSA and second-kind steps, then unplug. The first failure ends
// it.
bool demo(UMockdevTestbed* testbed, const std::string& cli, const std::string& store,
          const std::string& softsheCli = "")
{
    const std::string serial = "DEMO0001";
    std::printf("1. create a software SKF token with an SM2 key pair and certificate\n");
    // Paths are single-quoted for the shell. The encryption certificate lands in store/sm2enc.pem,
    // where the signing session later reads it.
    if (run("'" + cli + "' make-test-token --serial " + serial + " --cn 'Demo Signer' --with-enc --enc-cert-out '" +
            store + "/sm2enc.pem' --dir '" + store + "'") != 0)
        return fail("softskf make-test-token");

    Events events;
    // Runs on the library's listener thread. It only queues the event under the lock and wakes
    // Next on the main thread.
    std::function<void(int, const std::string&)> handler = [&events](int event, const std::string& id) {
        std::lock_guard<std::mutex> lock(events.mutex);
        events.queue.emplace_back(event, id);
        events.cv.notify_all();
    };
    // Registered before any device is plugged, so the arrival callback cannot be missed.
    ZIRRegister(handler);  // first use of the library: its USB listener starts
    std::printf("2. library loaded; tokens present: %s\n", idList().c_str());

    std::printf("3. plug the fake USB device 1ea8:c109 at port 1-2\n");
    GError* error = nullptr;
    // The clock starts before the device is added, so the printed delay includes the library's
    // settle delay.
    auto plugged = Clock::now();
    if (!umockdev_testbed_add_from_string(testbed, kDevice.c_str(), &error))
        return fail("umockdev could not add the device");
    std::pair<int, std::string> event;
    // The first event must be an arrival, which the code expects as event code 1. A timeout or any
    // other code fails the step.
    if (!events.Next(event) || event.first != 1)
        return fail("no arrival callback");
    auto ms = std::chrono::duration<double, std::milli>(Clock::now() - plugged).count();
    std::printf("   callback: (%d, %s) after %.1f ms (settle delay included)\n", event.first, event.second.c_str(), ms);
    std::printf("   tokens present: %s\n", idList().c_str());

    std::string current;
    if (!ZIRGetCurrentDeviceId(current))
        return fail("no current token");
    std::printf("4. current token: %s\n", current.c_str());

    // ZIRDEMO_PIN overrides the PIN given to the test token.
    const char* pin = std::getenv("ZIRDEMO_PIN") ? std::getenv("ZIRDEMO_PIN") : "36925814";
    // A wrong PIN with an empty device id. The return value is printed as the tries left, and the
    // step does not fail on it.
    int left = ZIRVerifyPin("00000000", "");
    std::printf("5. wrong PIN: refused, %d tries left\n", left);
    // The code treats -1 as a successful verification.
    if (ZIRVerifyPin(pin, current) != -1)
        return fail("PIN verification");
    std::printf("   right PIN: verified = %s\n", ZIRIsPinVerified() ? "yes" : "no");

    std::string cert;
    if (!ZIRGetCertData(cert))
        return fail("certificate read");
    std::printf("6. signing certificate read from the token (%zu Base64 characters)\n", cert.size());
    std::printf("   subject: %s, issuer: %s, serial: %s, algorithm: %s\n", ZIRGetCertDetail(cert, 17).c_str(),
                ZIRGetCertDetail(cert, 8).c_str(), ZIRGetCertDetail(cert, 2).c_str(),
                ZIRGetCertDetail(cert, 3).c_str());
    std::printf("   valid %s to %s; SM2 token: %s\n", ZIRGetCertDetail(cert, 11).c_str(),
                ZIRGetCertDetail(cert, 12).c_str(), ZIRCurrentCertIsSM2() ? "yes" : "no");

    // The signing session runs only when ZIRDEMO_SIGN is exactly "1".
    const bool signing = std::getenv("ZIRDEMO_SIGN") && std::string(std::getenv("ZIRDEMO_SIGN")) == "1";
    if (signing) {
        std::printf("7. a second token, RSA, plugged at port 1-3 for the signing session\n");
        if (run("'" + cli + "' make-test-token --serial DEMO0002 --type rsa --with-enc --enc-cert-out '" + store +
                "/rsaenc.pem' --cn 'Demo RSA Signer' --dir '" + store + "'") != 0)
            return fail("softskf make-test-token (RSA)");
        if (!umockdev_testbed_add_from_string(testbed, kDevice2.c_str(), &error))
            return fail("umockdev could not add the second device");
        // The id carried by this second arrival becomes the RSA token's id in the session.
        if (!events.Next(event) || event.first != 1)
            return fail("no arrival callback for the RSA token");
        std::printf("   callback: (%d, %s); tokens present: %s\n", event.first, event.second.c_str(), idList().c_str());
        const char* tsaCa = std::getenv("ZIRDEMO_TSA_CA");
        // Aggregate order follows SignSessionTokens: the current (SM2) id, the RSA id, the PIN,
        // the scratch folder, both encryption certificates, then the TSA anchors. The anchors are
        // empty when ZIRDEMO_TSA_CA is unset.
        SignSessionTokens t{current, event.second, pin, store, store + "/sm2enc.pem", store + "/rsaenc.pem",
                            tsaCa ? tsaCa : ""};
        if (!RunSignSession(t))
            return fail("signing session");
        std::printf("12. unplug the RSA token\n");
        // The remove uevent is sent before the device leaves the testbed. A departure is then
        // expected as event code 0.
        umockdev_testbed_uevent(testbed, kSysfs2.c_str(), "remove");
        umockdev_testbed_remove_device(testbed, kSysfs2.c_str());
        if (!events.Next(event) || event.first != 0)
            return fail("no departure callback for the RSA token");
        std::printf("   callback: (%d, %s); tokens present: %s\n", event.first, event.second.c_str(), idList().c_str());
    }
    if (!softsheCli.empty()) {
        // The step waits on the same event queue through a lambda over Next, with the default 10 s
        // timeout.
        SecondKindDemo d{softsheCli, store + "/softshe", store, testbed,
                         [&events](std::pair<int, std::string>& e) { return events.Next(e); }};
        if (!RunSecondKindStep(d))
            return false;
    }
    // Step numbering depends on whether the steps 7 to 12 of the signing session ran.
    std::printf("%s. unplug the fake USB device\n", signing ? "13" : "7");
    auto unplugged = Clock::now();
    umockdev_testbed_uevent(testbed, kSysfs.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, kSysfs.c_str());
    if (!events.Next(event) || event.first != 0)
        return fail("no departure callback");
    ms = std::chrono::duration<double, std::milli>(Clock::now() - unplugged).count();
    std::printf("   callback: (%d, %s) after %.1f ms\n", event.first, event.second.c_str(), ms);
    // After the unplug there may be no current token, which prints "(none)".
    std::printf("   tokens present: %s; current token: %s\n", idList().c_str(),
                ZIRGetCurrentDeviceId(current) ? current.c_str() : "(none)");
    // Replaces the handler with an empty one before `events`, which the handler captures by
    // reference, goes out of scope.
    std::function<void(int, const std::string&)> none;
    ZIRRegister(none);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string cli = arg(argc, argv, "--softskf-cli");
    const std::string lib = arg(argc, argv, "--softskf-lib");
    std::string store = arg(argc, argv, "--store");
    // Missing required paths exit with 2, the usage status.
    if (cli.empty() || lib.empty()) {
        std::fprintf(stderr, "usage: umockdev-wrapper zirdemo --softskf-cli PATH --softskf-lib PATH [--store DIR]\n");
        return 2;
    }
    // The testbed must exist before the library initialises libusb.
    UMockdevTestbed* testbed = umockdev_testbed_new();
    // The testbed is released before the early exit when not running under umockdev-wrapper.
    if (!umockdev_in_mock_environment()) {
        std::fprintf(stderr, "zirdemo: run it under umockdev-wrapper\n");
        g_object_unref(testbed);
        return 2;
    }
    if (store.empty()) {
        // mkdtemp fills the XXXXXX in place. If it fails, /tmp itself is used as the store.
        char templ[] = "/tmp/zirdemo.XXXXXX";
        store = mkdtemp(templ) ? templ : "/tmp";
    }
    // Point the library at the software token, with a short settle delay.
    setenv("ZIR_SOFTSKF_DIR", store.c_str(), 1);
    setenv("ZIR_SKF_LIBRARY", lib.c_str(), 1);
    // A caller's ZIR_SETTLE_MS is kept, otherwise it defaults to 100. The printed value is read
    // back from the environment.
    setenv("ZIR_SETTLE_MS", std::getenv("ZIR_SETTLE_MS") ? std::getenv("ZIR_SETTLE_MS") : "100", 1);
    std::printf("software token store: %s\nSKF library: %s\nsettle delay: %s ms\n", store.c_str(), lib.c_str(),
                std::getenv("ZIR_SETTLE_MS"));
    // The second token kind, when its software middleware is given.
    const std::string softsheCli = arg(argc, argv, "--softshe-cli");
    const std::string softsheLib = arg(argc, argv, "--softshe-lib");
    // The second kind is configured only when both its CLI and its library are given.
    if (!softsheCli.empty() && !softsheLib.empty()) {
        setenv("ZIR_SHE_LIBRARY", softsheLib.c_str(), 1);
        setenv("ZIR_SOFTSHE_DIR", (store + "/softshe").c_str(), 1);
        std::printf("second-kind middleware: %s\n", softsheLib.c_str());
    }
    // The second-kind step gets its CLI only when the library path was also given. Otherwise it
    // gets an empty string, which skips the step.
    bool ok = demo(testbed, cli, store, softsheLib.empty() ? std::string() : softsheCli);
    g_object_unref(testbed);
    std::printf(ok ? "hot-plug demo: OK\n" : "hot-plug demo: FAILED\n");
    return ok ? 0 : 1;
}
