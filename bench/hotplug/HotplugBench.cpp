// Time from a fake USB device's arrival to the client's callback (settle
// delay set to 0, so nothing is to be subtracted), and from its departure to
// the callback. The clock starts just before umockdev sends the uevent and
// stops in the callback, on the listener thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "api/zir_device.h"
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::function<void(int, const std::string&)> none;
    ZIRRegister(none);
    UkeyListenerNonWindow::StopGlobal();
    return 0;
}
