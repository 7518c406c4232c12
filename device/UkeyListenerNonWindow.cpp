// USB listener: start-up walk, hot-plug (or polling) thread, arrival and
// departure handling. See the header for the pairing rule and the threads.
#include "device/UkeyListenerNonWindow.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <type_traits>

#include "core/QLogger.h"
#include "core/StdoutDiagnostics.h"
#include "core/Settings.h"
#include "device/SheUKey.h"
#include "device/SkfUKey.h"
#include "device/UKeyManager.h"

namespace {

// The second kind is recognised without a LibraryMap entry and built as SheUKey unless a factory
// is registered for the same text.
const char kSecondKindVidPid[] = "1EA8&C102";

// Guards the factory map, which RegisterTokenFactory writes and Recognised and MakeToken read from
// the listener thread.
std::mutex g_factoryMutex;
std::map<std::string, UkeyListenerNonWindow::TokenFactory>& factories()
{
    static std::map<std::string, UkeyListenerNonWindow::TokenFactory> map;
    return map;
}

// A negative setting selects 1000 ms; zero makes the departure wait return at once.
int departureSettleMs()
{
    int configured = Settings::Get()->settleMs;
    return configured >= 0 ? configured : 1000;
}

} // namespace

// The handles are stored as int, so a libusb with another handle type fails to build here.
static_assert(std::is_same<libusb_hotplug_callback_handle, int>::value, "callback handles are kept as int");

// Runs on the listener thread inside libusb_handle_events: only queues.
struct LibusbHotplug {
    // Both callbacks return 0 so libusb keeps them registered; the real work happens later in
    // DrainEvents.
    static int LIBUSB_CALL attach(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* user)
    {
        static_cast<UkeyListenerNonWindow*>(user)->Queue(UkeyListenerNonWindow::EventKind::Arrived, dev);
        return 0;
    }
    static int LIBUSB_CALL detach(libusb_context*, libusb_device* dev, libusb_hotplug_event, void* user)
    {
        static_cast<UkeyListenerNonWindow*>(user)->Queue(UkeyListenerNonWindow::EventKind::Left, dev);
        return 0;
    }
};

// Deleter for m_ctx, so resetting the pointer ends the libusb context.
void UkeyListenerNonWindow::LibusbExit::operator()(libusb_context* ctx) const
{
    libusb_exit(ctx);
}

// A later registration for the same text replaces the earlier factory; factories are consulted
// only for texts without a LibraryMap entry.
void UkeyListenerNonWindow::RegisterTokenFactory(const std::string& vidpid, TokenFactory factory)
{
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factories()[vidpid] = std::move(factory);
}

UkeyListenerNonWindow::UkeyListenerNonWindow(UKeyManager& manager, bool allowHotplug)
    : m_manager(manager), m_allowHotplug(allowHotplug)
{
}

UkeyListenerNonWindow::~UkeyListenerNonWindow()
{
    Stop();
}

// For vendor 0x0a1b and product 0xc2d3 snprintf gives "0a1b&c2d3", uppercased to "0A1B&C2D3", the
// form LibraryMap keys use.
std::string UkeyListenerNonWindow::formatVIDPID(libusb_device_descriptor desc)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%04x&%04x", desc.idVendor, desc.idProduct);
    StdoutDiagnostic(std::string("PID VID is ") + text);
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

// The position key is the bus and port path: bus 3 with ports 1 then 4 gives "3-1.4"; with no port
// path, bus 2 address 1 gives "2@1".
bool UkeyListenerNonWindow::Describe(libusb_device* dev, UsbDevice& out)
{
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(dev, &desc) != 0)
        return false;
    out.vidpid = formatVIDPID(desc);
    uint8_t ports[8];
    int n = libusb_get_port_numbers(dev, ports, sizeof(ports));
    out.position = std::to_string(libusb_get_bus_number(dev));
    if (n > 0) {
        for (int i = 0; i < n; ++i)
            out.position += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    } else {
        // A root hub (no port path): its address identifies it on the bus.
        out.position += "@" + std::to_string(libusb_get_device_address(dev));
    }
    return true;
}

bool UkeyListenerNonWindow::Recognised(const std::string& vidpid)
{
    if (UKeyManager::LibraryMap().count(vidpid) || vidpid == kSecondKindVidPid)
        return true;
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return factories().count(vidpid) != 0;
}

// LibraryMap libraries are tried in order and the first token that initialises wins; the callback
// treats a serial as taken when the registry already holds a token under that id.
std::shared_ptr<UsbKey> UkeyListenerNonWindow::MakeToken(const std::string& vidpid)
{
    const auto& libraries = UKeyManager::LibraryMap();
    auto it = libraries.find(vidpid);
    if (it != libraries.end()) {
        // A device that already belongs to a registered token is skipped.
        SkfUKey::SerialTaken taken = [this](const std::string& serial) {
            return m_manager.FindUKey(serial) != nullptr;
        };
        for (const auto& name : it->second) {
            ZLOG_DEBUG("ukey pid&vid: " << vidpid);
            ZLOG_DEBUG("ukey lib: " << name);
            auto token = std::make_shared<SkfUKey>(name, taken);
            if (token->IsInit()) {
                ZLOG_DEBUG("========== ukey init success");
                return token;
            }
            ZLOG_DEBUG("========== ukey init failure");
        }
        return nullptr;
    }
    TokenFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        auto f = factories().find(vidpid);
        if (f != factories().end())
            factory = f->second;
    }
    // A registered factory takes precedence over the built-in SheUKey for the second kind.
    if (!factory && vidpid == kSecondKindVidPid) {
        // The second kind: its constructor resolves the middleware and opens it.
        factory = [] { return std::make_shared<SheUKey>(); };
        ZLOG_DEBUG("ukey pid&vid: " << vidpid);
    }
    if (!factory)
        return nullptr;
    auto token = factory();
    // A token that fails to initialise is dropped, so callers see no token at all.
    return token && token->IsInit() ? token : nullptr;
}

// An empty id records no position and is returned empty, so callers raise no event for it.
std::string UkeyListenerNonWindow::Register(const std::shared_ptr<UsbKey>& token, const std::string& position)
{
    ZLOG_DEBUG("========== ukey init success");
    std::string id = m_manager.AddUKey(token);
    ZLOG_DEBUG("========== ukey DeviceId: " << id);
    if (!id.empty()) {
        std::lock_guard<std::mutex> lock(m_positionMutex);
        // A token re-registered elsewhere must not be removed by its old port.
        for (auto p = m_positions.begin(); p != m_positions.end();)
            p = p->second == id ? m_positions.erase(p) : std::next(p);
        m_positions[position] = id;
    }
    return id;
}

// The start-up walk records every describable device in m_seen, as the polling baseline, and
// registers recognised tokens without raising status events.
void UkeyListenerNonWindow::EnumUsbDevice()
{
    ZLOG_SCOPE("======== UkeyListenerNonWindow::EnumUsbDevice() ========");
    if (!m_ctx)
        return;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(m_ctx.get(), &list);
    if (count < 0) {
        ZLOG_DEBUG("========== 获取USB设备列表失败");
        return;
    }
    // The list is freed, and its devices unreferenced, on every return from here on.
    std::unique_ptr<libusb_device*, void (*)(libusb_device**)> owned(
        list, [](libusb_device** l) { libusb_free_device_list(l, 1); });
    ZLOG_DEBUG("========== while() start");
    for (ssize_t i = 0; i < count; ++i) {
        UsbDevice device;
        if (!Describe(list[i], device)) {
            // One unreadable device must not hide the tokens after it.
            ZLOG_DEBUG("========== failed to get device descriptor");
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(m_positionMutex);
            // Unrecognised devices are recorded too, so the poll loop compares against the full
            // set of positions.
            m_seen[device.position] = device.vidpid;
        }
        if (!Recognised(device.vidpid))
            continue;
        auto token = MakeToken(device.vidpid);
        if (token)
            Register(token, device.position);
    }
    ZLOG_DEBUG("========== while() end");
}

// Order: init libusb, register callbacks, walk, then start the thread. Returns false only when
// libusb_init fails; a failed callback registration falls back to polling.
bool UkeyListenerNonWindow::Start()
{
    libusb_context* ctx = nullptr;
    int rc = libusb_init(&ctx);
    if (rc < 0) {
        StdoutDiagnostic(std::string("failed to initialise libusb: ") + libusb_error_name(rc));
        ZLOG_ERROR("========== initialize libusb failed");
        return false;
    }
    m_ctx.reset(ctx);
    // Cleared so that a Start after Stop runs its loop again.
    m_stop = false;
    m_hotplug = m_allowHotplug && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
    if (m_hotplug) {
        // Registered before the walk and without ENUMERATE: a device that
        // arrives during the walk is queued, and its arrival is ignored if the
        // walk already registered a token at that position.
        rc = libusb_hotplug_register_callback(m_ctx.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                              static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                              LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                              LibusbHotplug::attach, this, &m_attachHandle);
        if (rc != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "Error registering callback 0\n");
            ZLOG_ERROR("========== 回调函数：hotplug_callback_attach注册失败");
            m_hotplug = false;
        }
    }
    if (m_hotplug) {
        rc = libusb_hotplug_register_callback(m_ctx.get(), LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                                              static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY,
                                              LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                              LibusbHotplug::detach, this, &m_detachHandle);
        if (rc != LIBUSB_SUCCESS) {
            std::fprintf(stderr, "Error registering callback 1\n");
            ZLOG_ERROR("========== 回调函数：hotplug_callback_detach注册失败");
            // Hotplug runs with both callbacks or neither; without this the attach callback would
            // stay registered while polling also reports arrivals.
            libusb_hotplug_deregister_callback(m_ctx.get(), m_attachHandle);
            m_hotplug = false;
        }
    }
    if (!m_hotplug) {
        StdoutDiagnostic("Hotplug capabilities are not supported on this platform");
        ZLOG_ERROR("========== 当前平台不支持libusb hot-plug; re-enumerating every "
                   << Settings::Get()->usbPollMs << " ms instead");
    }
    EnumUsbDevice();
    // The thread starts after the walk; in hotplug mode it drains arrivals queued during the walk,
    // which OnArrival skips when their position already holds a registered token.
    m_thread = std::thread(m_hotplug ? &UkeyListenerNonWindow::StartListening : &UkeyListenerNonWindow::PollLoop,
                           this);
    return true;
}

// Order matters: flag, interrupt libusb, wake any waiter, join, deregister, then libusb_exit
// through reset; the thread uses the context until it is joined. A second call returns at once
// because m_ctx is already empty.
void UkeyListenerNonWindow::Stop()
{
    if (!m_ctx)
        return;
    m_stop = true;
    if (m_hotplug)
        libusb_interrupt_event_handler(m_ctx.get());
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    if (m_hotplug) {
        libusb_hotplug_deregister_callback(m_ctx.get(), m_attachHandle);
        libusb_hotplug_deregister_callback(m_ctx.get(), m_detachHandle);
    }
    m_ctx.reset();
}

void UkeyListenerNonWindow::StartListening()
{
    while (!m_stop) {
        // The half-second timeout bounds how long the loop takes to see m_stop if an interrupt is
        // missed.
        timeval timeout{0, 500000};
        int rc = libusb_handle_events_timeout_completed(m_ctx.get(), &timeout, nullptr);
        if (rc < 0 && rc != LIBUSB_ERROR_INTERRUPTED) {
            StdoutDiagnostic(std::string("libusb_handle_events() failed: ") + libusb_error_name(rc));
            ZLOG_ERROR("========== libusb_handle_events() failed:" << libusb_error_name(rc));
            // Do not spin on a persistent failure.
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stop.load(); });
        }
        // Queued events are handled here, outside libusb's callback, so building tokens and
        // calling the client happen on this thread between event waits.
        DrainEvents();
    }
}

std::map<std::string, std::string> UkeyListenerNonWindow::PresentDevices()
{
    std::map<std::string, std::string> present;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(m_ctx.get(), &list);
    if (count < 0)
        return present;
    for (ssize_t i = 0; i < count; ++i) {
        UsbDevice device;
        if (Describe(list[i], device))
            present[device.position] = device.vidpid;
    }
    libusb_free_device_list(list, 1);
    return present;
}

void UkeyListenerNonWindow::PollLoop()
{
    // The interval is clamped to at least 10 ms.
    const auto interval = std::chrono::milliseconds(std::max(10, Settings::Get()->usbPollMs));
    while (!m_stop) {
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex);
            if (m_wake.wait_for(lock, interval, [this] { return m_stop.load(); }))
                break;
        }
        auto present = PresentDevices();
        std::map<std::string, std::string> before;
        {
            std::lock_guard<std::mutex> lock(m_positionMutex);
            before = m_seen;
            m_seen = present;
        }
        // Departures run before arrivals, so when a position changes vidpid the old token is
        // released before the new device is registered there.
        for (const auto& old : before) {
            auto now = present.find(old.first);
            if (now == present.end() || now->second != old.second)
                OnDeparture({old.second, old.first});
        }
        for (const auto& now : present) {
            auto old = before.find(now.first);
            if (old == before.end() || old->second != now.second)
                OnArrival({now.second, now.first});
        }
    }
}

// The device is described now and only the description is queued; an unreadable device is dropped.
void UkeyListenerNonWindow::Queue(EventKind kind, libusb_device* dev)
{
    UsbDevice device;
    if (!Describe(dev, device)) {
        std::fprintf(stderr, "Error getting device descriptor\n");
        ZLOG_DEBUG("========== 获取指定设备的USB设备描述符失败");
        return;
    }
    std::lock_guard<std::mutex> lock(m_eventMutex);
    m_events.push_back({kind, device});
}

void UkeyListenerNonWindow::DrainEvents()
{
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            // Once stopping, remaining events are left unhandled.
            if (m_events.empty() || m_stop)
                return;
            event = m_events.front();
            m_events.pop_front();
        }
        if (event.kind == EventKind::Arrived)
            OnArrival(event.device);
        else
            OnDeparture(event.device);
    }
}

// A newly registered token is announced to the client with event 1 and its id.
void UkeyListenerNonWindow::OnArrival(const UsbDevice& device)
{
    StdoutDiagnostic("Device attached");
    ZLOG_DEBUG("========== 检测到USB设备插入");
    if (!Recognised(device.vidpid))
        return;
    {
        // Already registered by the start-up walk (arrival queued meanwhile).
        std::lock_guard<std::mutex> lock(m_positionMutex);
        auto p = m_positions.find(device.position);
        // A position whose recorded id is no longer in the registry does not block creating a new
        // token.
        if (p != m_positions.end() && m_manager.FindUKey(p->second))
            return;
    }
    auto token = MakeToken(device.vidpid);
    if (!token)
        return;
    std::string id = Register(token, device.position);
    if (!id.empty())
        m_manager.HandleDevStatusChange(1, id);
}

void UkeyListenerNonWindow::OnDeparture(const UsbDevice& device)
{
    StdoutDiagnostic("Device detached");
    ZLOG_DEBUG("========== 检测到USB设备拔出");
    if (!Recognised(device.vidpid))
        return;
    ZLOG_DEBUG("remove device vpid:" << device.vidpid);

    std::string id;
    {
        std::lock_guard<std::mutex> lock(m_positionMutex);
        auto p = m_positions.find(device.position);
        if (p != m_positions.end()) {
            id = p->second;
            m_positions.erase(p);
        }
    }
    // Event 0 is raised only when this call actually removed the entry.
    if (!id.empty()) {
        // The client hears of the departure before the token is released:
        // closing its handles may take the vendor library a while. The object
        // itself lives on until its last user (an API call in progress) lets go.
        auto removed = m_manager.RemoveUKey(id);
        if (removed)
            m_manager.HandleDevStatusChange(0, id);
        return;
    }

    // No token recorded at that position: give the SKF library one settle
    // delay to notice, then drop the position-less tokens it reports absent.
    {
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        // A stop request during the settle wait ends the departure without scanning.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(departureSettleMs()),
                            [this] { return m_stop.load(); }))
            return;
    }
    // Only SkfUKey tokens with no recorded position that their library reports absent are removed;
    // tokens of other kinds stay until their position departs.
    for (const auto& entry : m_manager.Snapshot()) {
        {
            std::lock_guard<std::mutex> lock(m_positionMutex);
            bool located = std::any_of(m_positions.begin(), m_positions.end(),
                                       [&](const auto& p) { return p.second == entry.first; });
            if (located)
                continue;
        }
        auto* skf = dynamic_cast<SkfUKey*>(entry.second.get());
        if (!skf || skf->IsUkeyExist())
            continue;
        auto removed = m_manager.RemoveUKey(entry.first);
        if (removed)
            m_manager.HandleDevStatusChange(0, entry.first);
    }
}

namespace {

// Serialises StartGlobal and StopGlobal around the single global listener.
std::mutex g_globalMutex;

// Created on first start, after the logger and the settings exist, so it is
// destroyed (stopping and joining the thread) before them at exit.
std::unique_ptr<UkeyListenerNonWindow>& globalListener()
{
    static std::unique_ptr<UkeyListenerNonWindow> listener;
    return listener;
}

} // namespace

void UkeyListenerNonWindow::StartGlobal(UKeyManager& manager)
{
    // Touching both first constructs their statics before globalListener's, so they are destroyed
    // after it at exit.
    Settings::Get();
    QLogger::GetInstance();
    std::lock_guard<std::mutex> lock(g_globalMutex);
    auto& listener = globalListener();
    if (listener)
        return;
    listener = std::make_unique<UkeyListenerNonWindow>(manager);
    // On failure the slot is emptied, so a later StartGlobal call tries again.
    if (!listener->Start()) {
        listener.reset();
        return;
    }
    // StopGlobal becomes SkfLibrary's exit hook, giving it a way to stop the listener.
    SkfLibrary::SetExitHook(&UkeyListenerNonWindow::StopGlobal);
}

// The listener is moved out under the lock and destroyed after it, so joining its thread does not
// hold g_globalMutex; a second call finds the slot empty.
void UkeyListenerNonWindow::StopGlobal()
{
    std::unique_ptr<UkeyListenerNonWindow> listener;
    {
        std::lock_guard<std::mutex> lock(g_globalMutex);
        listener = std::move(globalListener());
    }
    listener.reset();
}
