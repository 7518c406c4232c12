/*
 * Keeps the token map, a weakly held current token and the client's status handler behind one
 * mutex; each method copies what it needs under the lock and then calls tokens or the handler
 * after releasing it. The USB listener adds and removes entries while API threads look them up. A
 * removal clears the current token when it pointed there, so GetCurrentUKey then falls back to the
 * first map entry in key order.
 */
#include "device/UKeyManager.h"

#include "core/LastError.h"
#include "core/QLogger.h"
#include "core/SecureString.h"

UKeyManager* UKeyManager::getInstance()
{
    // Never destroyed: the listener thread may still reach the registry while
    // the process exits.
    static UKeyManager* instance = new UKeyManager();
    return instance;
}

UKeyManager::~UKeyManager() = default;

const std::map<std::string, std::vector<std::string>>& UKeyManager::LibraryMap()
{
    static const std::map<std::string, std::vector<std::string>> map = {
        {"1EA8&C109", {"libEsZIRMidware.dylib"}},
    };
    return map;
}

std::shared_ptr<UsbKey> UKeyManager::GetCurrentUKey()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The current token is held weakly, so it never keeps a removed token alive; once it expires,
    // the entry with the smallest device id becomes current.
    if (auto cur = m_pCurUKey.lock())
        return cur;
    if (m_UKeyMap.empty())
        return nullptr;
    m_pCurUKey = m_UKeyMap.begin()->second;
    return m_UKeyMap.begin()->second;
}

CResult UKeyManager::ChangeCurrentUKey(const std::string& deviceId)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_UKeyMap.find(deviceId);
        if (it != m_UKeyMap.end()) {
            m_pCurUKey = it->second;
            return CResult();
        }
    }
    return CResult::Fail(31, "UKeyManager", "ChangeCurrentUKey", 172);
}

// The PIN arrives by value so this copy can be wiped after use; a found token becomes current even
// when verification then fails.
CResult UKeyManager::VerifyPin(std::string pin, std::string deviceId, int& retries)
{
    std::shared_ptr<UsbKey> token;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_UKeyMap.find(deviceId);
        if (it != m_UKeyMap.end()) {
            token = it->second;
            m_pCurUKey = token;
        }
    }
    // Verification talks to the device, so it runs after the lock is released and cannot block
    // listener updates.
    CResult r = token ? token->VerifyPin(pin, retries) : CResult::Fail(26, "UKeyManager", "VerifyPin", 187);
    WipeString(pin);
    return r;
}

std::vector<std::pair<std::string, std::shared_ptr<UsbKey>>> UKeyManager::Snapshot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_UKeyMap.begin(), m_UKeyMap.end()};
}

std::vector<std::string> UKeyManager::GetDeviceIds()
{
    std::vector<std::string> ids;
    // Ask the tokens outside the lock: GetDeviceId may talk to the device.
    for (auto& entry : Snapshot()) {
        if (entry.second)
            ids.push_back(entry.second->GetDeviceId());
    }
    return ids;
}

void UKeyManager::RegisterHandler(const UKeyStatusHandler& handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = handler;
}

void UKeyManager::HandleDevStatusChange(unsigned int event, const std::string& deviceId)
{
    // The handler is copied under the lock and called without it, so it may call back into the
    // manager, and a RegisterHandler during the call does not affect it.
    UKeyStatusHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    try {
        handler(static_cast<int>(event), deviceId);
    } catch (...) {
        ZLOG_ERROR("status handler threw an exception; ignored");
    }
}

// Takes the first VID and first PID, each followed by one separator character and four characters:
// "VID_ABCD&PID_1234" gives v = 0 and p = 9, so the result is "ABCD&1234"; text too short after
// either one gives an empty string.
std::string UKeyManager::parseVidPid(const char* text, int length)
{
    if (!text || length <= 0)
        return std::string();
    std::string s(text, static_cast<size_t>(length));
    size_t v = s.find("VID");
    size_t p = s.find("PID");
    if (v == std::string::npos || p == std::string::npos || v + 8 > s.size() || p + 8 > s.size())
        return std::string();
    return s.substr(v + 4, 4) + "&" + s.substr(p + 4, 4);
}

// The device id is read before locking because it may need the device; a second token with the
// same id replaces the first.
std::string UKeyManager::AddUKey(std::shared_ptr<UsbKey> token)
{
    if (!token)
        return std::string();
    std::string id = token->GetDeviceId();
    if (id.empty())
        return id;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_UKeyMap[id] = std::move(token);
    return id;
}

std::shared_ptr<UsbKey> UKeyManager::RemoveUKey(const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_UKeyMap.find(deviceId);
    if (it == m_UKeyMap.end())
        return nullptr;
    auto token = it->second;
    m_UKeyMap.erase(it);
    if (m_pCurUKey.lock() == token)
        m_pCurUKey.reset();
    return token;
}

void UKeyManager::RemoveAll()
{
    // Swapping the map out lets the tokens' destructors run after the lock is released.
    std::map<std::string, std::shared_ptr<UsbKey>> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        old.swap(m_UKeyMap);
        m_pCurUKey.reset();
    }
    // Tokens are destroyed here, outside the lock (or later, by their last user).
}

std::shared_ptr<UsbKey> UKeyManager::FindUKey(const std::string& deviceId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_UKeyMap.find(deviceId);
    return it == m_UKeyMap.end() ? nullptr : it->second;
}
