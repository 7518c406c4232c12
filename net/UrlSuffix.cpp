/*
 * Keeps the process-wide cloud domain suffix behind a mutex. Setting validates the suffix first;
 * getting returns a copy taken under the lock.
 */
#include "net/UrlSuffix.h"

#include <cctype>
#include <mutex>

#include "core/QLogger.h"

namespace {
std::mutex g_mutex;
std::string& suffix()
{
    static std::string s = "com";
    return s;
}
} // namespace

bool IsDomainSuffix(const std::string& s)
{
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.')
            return false;
    }
    // Only allowed characters, at most 253 of them; an empty suffix passes.
    return s.size() <= 253;
}

bool SetCloudUrlSuffix(const std::string& s)
{
    if (!IsDomainSuffix(s)) {
        ZLOG_ERROR("domain suffix refused (not a domain-name fragment), keeping the current one");
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    suffix() = s;
    return true;
}

std::string GetCloudUrlSuffix()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return suffix();
}
