// Entries of OSSL_DISPATCH tables: OpenSSL stores every function as a plain
// void (*)(void) and casts it back to the type its number names.
#pragma once

namespace zir_provider {

using DispatchFn = void (*)(void);

template <typename F>
DispatchFn fn(F f)
{
    return reinterpret_cast<DispatchFn>(f);
}

} // namespace zir_provider
