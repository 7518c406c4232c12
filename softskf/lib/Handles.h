// Handle table of the SKF library: every handle given out is an opaque
// number (generation << 32 | slot), never a pointer, so a stale, foreign or
// forged handle is simply not found and yields SAR_INVALIDHANDLEERR. Slots
// are reused with a new generation, so a closed handle never comes back to
// life. Closing a handle closes its children (device > application >
// container, device > hash). Objects are released after the table lock is
// dropped, so their destructors (which wipe keys) never run under it.
//
// Threads: any API thread of the host; one mutex guards the table.
#pragma once

#include "device/skf/SkfTypes.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace softskf {

enum class Kind : uint8_t { Device = 1, App, Container, Hash };

class HandleTable {
 public:
  static HandleTable& instance();

  HANDLE add(Kind k, std::shared_ptr<void> obj, HANDLE parent);
  std::shared_ptr<void> get(HANDLE h, Kind k) const;
  template <typename T>
  std::shared_ptr<T> getAs(HANDLE h, Kind k) const {
    return std::static_pointer_cast<T>(get(h, k));
  }
  // Closes h (of kind k) and everything opened under it; false if h is not live.
  bool close(HANDLE h, Kind k);
  // Closes h whatever its kind; false if not live.
  bool closeAny(HANDLE h);
  // A finished hash keeps its handle so the host may still close it, but the
  // number of such handles is bounded: the oldest are dropped beyond a limit.
  void retireHash(HANDLE h);

 private:
  struct Slot {
    uint32_t gen = 0;
    Kind kind{};
    bool live = false;
    uint64_t parent = 0;
    std::shared_ptr<void> obj;
  };
  HandleTable();
  bool decode(HANDLE h, size_t& idx) const;
  void closeLocked(size_t idx, std::vector<std::shared_ptr<void>>& released);

  mutable std::mutex m_;
  std::vector<Slot> slots_;
  std::vector<size_t> free_;
  std::deque<uint64_t> retired_;
};

}  // namespace softskf
