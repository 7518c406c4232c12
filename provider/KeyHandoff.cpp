/*
 * Keeps deposited key data in a process-wide map under increasing tickets starting at 1, all
 * behind one mutex. TakeKey removes an entry as it returns it, so each ticket yields its data
 * once.
 */
#include "provider/KeyHandoff.h"

#include <map>
#include <mutex>

namespace zir_provider {

namespace {

std::mutex g_mutex;  // guards the two below; any library thread makes keys
uint64_t g_next = 1;
std::map<uint64_t, std::shared_ptr<const TokenKeyData>>& table()
{
    // Allocated once and never deleted, so the map outlives static destruction.
    static auto* deposited = new std::map<uint64_t, std::shared_ptr<const TokenKeyData>>();
    return *deposited;
}

} // namespace

uint64_t DepositKey(std::shared_ptr<const TokenKeyData> key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const uint64_t ticket = g_next++;
    table()[ticket] = std::move(key);
    return ticket;
}

std::shared_ptr<const TokenKeyData> TakeKey(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = table().find(ticket);
    if (it == table().end())
        return nullptr;
    auto key = std::move(it->second);
    table().erase(it);
    return key;
}

} // namespace zir_provider
