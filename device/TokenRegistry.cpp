/*
 * Returns the single UKeyManager, and on the first call from any thread starts the global USB
 * listener once, when the usbListener setting is on.
 */
#include "device/TokenRegistry.h"

#include <mutex>

#include "core/QLogger.h"
#include "core/Settings.h"
#include "device/UKeyManager.h"
#include "device/UkeyListenerNonWindow.h"

UKeyManager& TokenRegistry()
{
    UKeyManager& registry = *UKeyManager::getInstance();
    static std::once_flag started;
    std::call_once(started, [&registry] {
        ZLOG_SCOPE("======== UKeyManager::Init() ========");
        if (Settings::Get()->usbListener)
            UkeyListenerNonWindow::StartGlobal(registry);
    });
    return registry;
}
