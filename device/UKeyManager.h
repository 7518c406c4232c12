// UKeyManager: the registry of the tokens present, keyed by device id, the
// "current" token every exported function works on, and the client's status
// handler. It knows nothing of USB: the listener fills it, and
// TokenRegistry() (TokenRegistry.h) is the registry with its listener started.
//
// Threads: the USB listener thread adds and removes tokens; API caller threads
// look tokens up, switch the current one and verify PINs. One mutex guards the
// map, the current token and the handler. Tokens are handed out as shared_ptr,
// so a removal never destroys a token an API call is still using, and token
// operations and the client's handler always run without the lock held.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CResult.h"
#include "device/UsbKey.h"

using UKeyStatusHandler = std::function<void(int, const std::string&)>;

class UKeyManager {
public:
    static UKeyManager* getInstance();

    std::shared_ptr<UsbKey> GetCurrentUKey();
    CResult ChangeCurrentUKey(const std::string& deviceId);
    CResult VerifyPin(std::string pin, std::string deviceId, int& retries);
    std::vector<std::string> GetDeviceIds();
    void RegisterHandler(const UKeyStatusHandler& handler);
    void HandleDevStatusChange(unsigned int event, const std::string& deviceId);
    static std::string parseVidPid(const char* text, int length);

    // Registry changes, used by the USB listener (and tests with test doubles).
    // AddUKey registers under the token's device id and returns it (empty when
    // the token has no id); it raises no event, the caller does.
    std::string AddUKey(std::shared_ptr<UsbKey> token);
    // Erases the entry; clears the current token when it was this one.
    std::shared_ptr<UsbKey> RemoveUKey(const std::string& deviceId);
    // Erases every entry and the current token (the clearing functions).
    void RemoveAll();
    std::shared_ptr<UsbKey> FindUKey(const std::string& deviceId);
    std::vector<std::pair<std::string, std::shared_ptr<UsbKey>>> Snapshot();

    // Vendor-and-product text ("1EA8&C109") -> SKF libraries to try.
    static const std::map<std::string, std::vector<std::string>>& LibraryMap();

    ~UKeyManager();

private:
    UKeyManager() = default;

    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<UsbKey>> m_UKeyMap;
    std::weak_ptr<UsbKey> m_pCurUKey;
    UKeyStatusHandler m_handler;
};
