// Time from a fake USB device's arrival to the client's callback (settle
// delay set to 0, so nothing is to be subtracted), and from its departure to
// the callback. The clock starts just before umockdev sends the uevent and
// stops in the callback, on the listener thread.
//
//   umockdev-wrapper bench_hotplug            Google Benchmark figures
//   umockdev-wrapper bench_hotplug --ratios   rows of the table of
//                                             scripts/bench.sh: each plug and
//                                             unplug timed to our callback and
//                                             to libusb's own hot-plug callback
//                                             (a second libusb context of the
//                                             bench), median of the per-event
//                                             ratios
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "api/zir_device.h"
#include "bench/ratio/RatioHarness.h"
#include "device/UkeyListenerNonWindow.h"
#include "tests/support/FakeUsb.h"
#include "tests/support/SoftToken.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
    std::mutex mutex;
    std::condition_variable cv;
    int expected = -1;
    bool seen = false;
    Clock::time_point at;

    void Arm(int event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        expected = event;
        seen = false;
    }
    void On(int event)
    {
        auto now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        if (event == expected && !seen) {
            seen = true;
            at = now;
            cv.notify_all();
        }
    }
    bool Wait(Clock::time_point& when)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(10), [this] { return seen; }))
            return false;
        when = at;
        return true;
    }
};

testsupport::FakeUsb* g_usb = nullptr;
Probe g_probe;

// One plug/unplug; returns the measured interval of the requested side.
bool Cycle(bool arrival, double& seconds)
{
    Clock::time_point start, end;
    g_probe.Arm(1);
    start = Clock::now();
    g_usb->Add(2);
    if (!g_probe.Wait(end))
        return false;
    if (arrival)
        seconds = std::chrono::duration<double>(end - start).count();
    g_probe.Arm(0);
    start = Clock::now();
    g_usb->Remove(2);
    if (!g_probe.Wait(end))
        return false;
    if (!arrival)
        seconds = std::chrono::duration<double>(end - start).count();
    return true;
}

void BM_ArrivalToCallback(benchmark::State& state)
{
    for (auto _ : state) {
        double s = 0;
        if (!Cycle(true, s)) {
            state.SkipWithError("no callback");
            break;
        }
        state.SetIterationTime(s);
    }
}

void BM_DepartureToCallback(benchmark::State& state)
{
    for (auto _ : state) {
        double s = 0;
        if (!Cycle(false, s)) {
            state.SkipWithError("no callback");
            break;
        }
        state.SetIterationTime(s);
    }
}

BENCHMARK(BM_ArrivalToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_DepartureToCallback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// The reference: libusb's own hot-plug callback for the same devices, on a
// libusb context of the bench with an event thread of its own.
class LibusbReference {
public:
    Probe probe;

    bool Start()
    {
        if (libusb_init(&m_ctx) != 0 || !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
            return false;
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        if (libusb_hotplug_register_callback(m_ctx, static_cast<libusb_hotplug_event>(events), LIBUSB_HOTPLUG_NO_FLAGS,
                                             testsupport::FakeUsb::kSkfVendor, LIBUSB_HOTPLUG_MATCH_ANY,
                                             LIBUSB_HOTPLUG_MATCH_ANY, &LibusbReference::OnEvent, this,
                                             &m_handle) != 0)
            return false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                timeval tv{0, 100000};
                libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
            }
        });
        return true;
    }
    ~LibusbReference()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            libusb_hotplug_deregister_callback(m_ctx, m_handle); // wakes the event thread
            m_thread.join();
        }
        if (m_ctx)
            libusb_exit(m_ctx);
    }

private:
    static int LIBUSB_CALL OnEvent(libusb_context*, libusb_device*, libusb_hotplug_event event, void* self)
    {
        static_cast<LibusbReference*>(self)->probe.On(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? 1 : 0);
        return 0;
    }

    libusb_context* m_ctx = nullptr;
    libusb_hotplug_callback_handle m_handle = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// One plug or unplug seen by both callbacks: ours and libusb's latency.
bool Event(LibusbReference& ref, bool arrival, double& ours, double& libusb)
{
    const int event = arrival ? 1 : 0;
    g_probe.Arm(event);
    ref.probe.Arm(event);
    const Clock::time_point start = Clock::now();
    if (arrival ? !g_usb->Add(2) : !g_usb->Remove(2))
        return false;
    Clock::time_point a, b;
    if (!g_probe.Wait(a) || !ref.probe.Wait(b))
        return false;
    ours = std::chrono::duration<double>(a - start).count();
    libusb = std::chrono::duration<double>(b - start).count();
    return true;
}

void Ratios()
{
    using namespace zirbench;
    LibusbReference ref;
    if (!ref.Start()) {
        Failed("Hot-plug arrival (no libusb hot-plug here)");
        return;
    }
    std::vector<double> ours[2], libusb[2], ratio[2];
    for (int round = 0; round < 2 * Rounds(); ++round) {
        for (bool arrival : {true, false}) {
            double o = 0, l = 0;
            if (!Event(ref, arrival, o, l)) {
                Failed(arrival ? "Hot-plug arrival" : "Hot-plug departure");
                return;
            }
            ours[arrival].push_back(o);
            libusb[arrival].push_back(l);
            ratio[arrival].push_back(o / std::max(l, 1e-9));
        }
    }
    for (bool arrival : {true, false}) {
        char r[32];
        std::snprintf(r, sizeof r, "%.2f×", Median(ratio[arrival]));
        Row(arrival ? "Hot-plug arrival: device plugged → our client callback (settle 0) vs → libusb's callback"
                    : "Hot-plug departure: device unplugged → our client callback vs → libusb's callback",
            Time(Median(ours[arrival])), Time(Median(libusb[arrival])), r, "(tracked)");
    }
}

} // namespace

int main(int argc, char** argv)
{
    testsupport::FakeUsb usb;  // before the library's libusb_init
    g_usb = &usb;
    testsupport::SoftTokenStore store;
    store.UseForLibrary(0);
    if (!store.Init("BENCH001"))
        return 1;
    std::function<void(int, const std::string&)> handler = [](int event, const std::string&) {
        g_probe.On(event);
    };
    ZIRRegister(handler);
    bool ratios = false;
    for (int i = 1; i < argc; ++i)
        ratios = ratios || std::strcmp(argv[i], "--ratios") == 0;
    if (ratios) {
        Ratios();
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    std::function<void(int, const std::string&)> none;
    ZIRRegister(none);
    UkeyListenerNonWindow::StopGlobal();
    return 0;
}
