/*
 * Maintains one process-wide table that turns shared objects into opaque handles and back. A
 * handle packs its slot's generation into the upper 32 bits and the slot index plus one into the
 * lower 32, so handles to a reused slot stop matching. Closing a handle also closes every handle
 * registered beneath it, and the released objects are destroyed after the mutex is dropped.
 * Finished hash handles are queued and closed oldest first once more than 256 are waiting.
 */
#include "softskf/lib/Handles.h"

#include <openssl/rand.h>

namespace softskf {
namespace {
constexpr size_t kMaxSlots = 1u << 20;
constexpr size_t kMaxRetiredHashes = 256;

uint64_t value(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
}  // namespace

HandleTable& HandleTable::instance() {
  static HandleTable t;
  return t;
}

HandleTable::HandleTable() {
  slots_.reserve(64);
}

// Needs m_ held. Slot 0 is never issued, so a null handle fails; for example, 0x0000000500000003
// names index 2 and matches only while that slot is live at generation 5.
bool HandleTable::decode(HANDLE h, size_t& idx) const {
  uint64_t v = value(h);
  uint64_t slot = v & 0xFFFFFFFFu;
  uint32_t gen = static_cast<uint32_t>(v >> 32);
  if (slot == 0 || slot > slots_.size()) return false;
  idx = static_cast<size_t>(slot - 1);
  return slots_[idx].live && slots_[idx].gen == gen;
}

HANDLE HandleTable::add(Kind k, std::shared_ptr<void> obj, HANDLE parent) {
  std::lock_guard<std::mutex> g(m_);
  size_t idx;
  if (!free_.empty()) {
    idx = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= kMaxSlots) return nullptr;
    slots_.emplace_back();
    idx = slots_.size() - 1;
    // Start each slot at a random generation so handles of an earlier load of
    // the library, or of another process, do not match by accident.
    uint32_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    slots_[idx].gen = r | 1u;
  }
  Slot& s = slots_[idx];
  // A reused slot keeps its old generation until this line, so its earlier handles fail decode.
  // The count wraps from 0xFFFFFFFF to 1, skipping 0.
  s.gen = s.gen + 1 == 0 ? 1 : s.gen + 1;
  s.kind = k;
  s.live = true;
  s.parent = value(parent);
  s.obj = std::move(obj);
  uint64_t v = (static_cast<uint64_t>(s.gen) << 32) | static_cast<uint64_t>(idx + 1);
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

std::shared_ptr<void> HandleTable::get(HANDLE h, Kind k) const {
  std::lock_guard<std::mutex> g(m_);
  size_t idx;
  if (!decode(h, idx) || slots_[idx].kind != k) return nullptr;
  return slots_[idx].obj;
}

void HandleTable::closeLocked(size_t idx, std::vector<std::shared_ptr<void>>& released) {
  Slot& s = slots_[idx];
  uint64_t self = (static_cast<uint64_t>(s.gen) << 32) | static_cast<uint64_t>(idx + 1);
  s.live = false;
  released.push_back(std::move(s.obj));
  free_.push_back(idx);
  // Each level scans every slot, so a close costs the slot count times the tree depth.
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].live && slots_[i].parent == self) closeLocked(i, released);
}

bool HandleTable::close(HANDLE h, Kind k) {
  std::vector<std::shared_ptr<void>> released;
  {
    std::lock_guard<std::mutex> g(m_);
    size_t idx;
    if (!decode(h, idx) || slots_[idx].kind != k) return false;
    closeLocked(idx, released);
  }
  return true;  // released objects are destroyed here, outside the lock
}

bool HandleTable::closeAny(HANDLE h) {
  std::vector<std::shared_ptr<void>> released;
  {
    std::lock_guard<std::mutex> g(m_);
    size_t idx;
    if (!decode(h, idx)) return false;
    closeLocked(idx, released);
  }
  return true;
}

void HandleTable::retireHash(HANDLE h) {
  std::vector<std::shared_ptr<void>> released;
  {
    std::lock_guard<std::mutex> g(m_);
    retired_.push_back(value(h));
    while (retired_.size() > kMaxRetiredHashes) {
      HANDLE old = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(retired_.front()));
      retired_.pop_front();
      size_t idx;
      // Queued handles that are already closed, or whose slot now holds a newer generation, fail
      // decode and are skipped.
      if (decode(old, idx) && slots_[idx].kind == Kind::Hash) closeLocked(idx, released);
    }
  }
}

}  // namespace softskf
