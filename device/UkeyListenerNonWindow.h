// UkeyListenerNonWindow: finds the USB tokens. One walk over the devices
// present at start (every recognised token is registered), then libusb
// hot-plug events on a thread of its own; without hot-plug support it
// re-enumerates periodically (ZIR_USB_POLL_MS) instead.
//
// Pairing a USB device with an SKF device: the USB events say where a token
// is, the SKF library says which token it is, and nothing links the two. On an
// arrival the listener waits the settle delay and the new SkfUKey takes the
// first device the SKF library lists as present whose serial number is not yet
// registered. The USB position (bus number + port path) of the arrival is
// recorded with the token's device id, and a departure removes exactly the
// token recorded at that position. A registered token without a recorded
// position is removed when, one settle delay after a recognised departure,
// SKF_GetDevState reports its device absent.
//
// Threads: libusb calls the hot-plug callbacks on the listener thread; they
// only queue the event, and the same thread then builds or removes tokens
// outside libusb's callback. The start-up walk runs on the thread that starts
// the listener, before the listener thread exists. The position table is
// locked (listener thread, starting thread, Stop). The client's handler is
// called through UKeyManager without the registry lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UKeyManager;
class UsbKey;
// libusb stays out of this header: only the device layer sees libusb.
struct libusb_context;
struct libusb_device;
struct libusb_device_descriptor;

class UkeyListenerNonWindow {
public:
    // One USB device as the listener sees it.
    struct UsbDevice {
        std::string vidpid;    // "1EA8&C109"
        std::string position;  // "bus-port.port...", e.g. "1-2" or "3-1.4"
    };

    // Builds a token for a recognised VID&PID other than the SKF table's
    // (tests put doubles here). Without one, "1EA8&C102" makes a SheUKey.
    // Returns null when no token initialises.
    using TokenFactory = std::function<std::shared_ptr<UsbKey>()>;
    static void RegisterTokenFactory(const std::string& vidpid, TokenFactory factory);

    // allowHotplug false forces the polling fallback (tests of the platforms
    // without hot-plug).
    explicit UkeyListenerNonWindow(UKeyManager& manager, bool allowHotplug = true);
    ~UkeyListenerNonWindow();
    UkeyListenerNonWindow(const UkeyListenerNonWindow&) = delete;
    UkeyListenerNonWindow& operator=(const UkeyListenerNonWindow&) = delete;

    // Creates the libusb context, registers the hot-plug callbacks, runs the
    // start-up walk and starts the listener thread (hot-plug, or polling when
    // the platform has no hot-plug). False when libusb cannot be initialised.
    bool Start();
    // Stops and joins the listener thread and releases libusb. Idempotent.
    void Stop();
    bool UsesHotplug() const { return m_hotplug; }

    // One walk over the present devices, registering every recognised token.
    void EnumUsbDevice();

    // "%04x&%04x" of the ids, upper-cased ("1EA8&C109"); prints the
    // lower-case form on standard output as the diagnostics always did.
    static std::string formatVIDPID(libusb_device_descriptor desc);

    // The process-wide listener: started by UKeyManager::Init, stopped and
    // joined at process exit (or library unload), or earlier by StopGlobal.
    static void StartGlobal(UKeyManager& manager);
    static void StopGlobal();

private:
    struct LibusbExit {
        void operator()(libusb_context* ctx) const;
    };
    // The hot-plug callbacks libusb calls (UkeyListenerNonWindow.cpp).
    friend struct LibusbHotplug;
    enum class EventKind { Arrived, Left };
    struct Event {
        EventKind kind;
        UsbDevice device;
    };

    static bool Describe(libusb_device* dev, UsbDevice& out);

    void StartListening();  // hot-plug thread body
    void PollLoop();        // thread body without hot-plug
    void Queue(EventKind kind, libusb_device* dev);
    void DrainEvents();
    void OnArrival(const UsbDevice& device);
    void OnDeparture(const UsbDevice& device);
    std::shared_ptr<UsbKey> MakeToken(const std::string& vidpid);
    static bool Recognised(const std::string& vidpid);
    // Registers an initialised token found at position; returns its id.
    std::string Register(const std::shared_ptr<UsbKey>& token, const std::string& position);
    std::map<std::string, std::string> PresentDevices();  // position -> vidpid

    UKeyManager& m_manager;
    std::unique_ptr<libusb_context, LibusbExit> m_ctx;
    int m_attachHandle = 0;  // libusb_hotplug_callback_handle
    int m_detachHandle = 0;
    bool m_allowHotplug = true;
    bool m_hotplug = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};

    std::mutex m_eventMutex;  // libusb callbacks (listener thread) and the drain
    std::deque<Event> m_events;

    std::mutex m_positionMutex;  // listener thread, starting thread
    std::map<std::string, std::string> m_positions;  // USB position -> device id
    std::map<std::string, std::string> m_seen;       // polling: position -> vidpid last seen

    std::mutex m_wakeMutex;  // polling thread and Stop
    std::condition_variable m_wake;
};
