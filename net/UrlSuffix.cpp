#include "net/UrlSuffix.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::string& suffix()
{
    static std::string s = "com";
    return s;
}
} // namespace

void SetCloudUrlSuffix(const std::string& s)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    suffix() = s;
}

std::string GetCloudUrlSuffix()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return suffix();
}
