// Exported functions must never let a C++ exception cross the C ABI.
#pragma once

#include "device/skf/SkfTypes.h"

#include <new>

namespace softskf {

template <typename F>
ULONG guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return SAR_MEMORYERR;
  } catch (...) {
    return SAR_UNKNOWNERR;
  }
}

}  // namespace softskf
