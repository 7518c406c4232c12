// KeySource: where the store loader of the token-key provider finds the key a
// zir: URI names. The loadable module implements it over the SKF library of
// ZIR_SKF_LIBRARY (provider/module/SkfKeySource.h); the provider built into
// the library has none, so it offers no store.
//
// Threads: Find may run on several threads at once; implementations lock what
// they share.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/SecureString.h"
#include "provider/KeyUri.h"
#include "provider/TokenKeyData.h"

namespace zir_provider {

// Supplies the PIN when the key has been found and the token asks for it;
// false (with an OpenSSL error raised) when there is none.
using PinSupplier = std::function<bool(std::string& pin)>;

struct FoundKey {
    std::shared_ptr<const TokenKeyData> key;
    std::vector<unsigned char> certificate;  // DER; empty when the container has none
};

class KeySource {
public:
    virtual ~KeySource() = default;
    // Finds the key and fills found. With login, logs in with the PIN (asked
    // for only once the token and container are there, and at most once) and
    // found.key can use the private half; without, found.key is the public
    // half only and no PIN is asked for. On failure raises an OpenSSL error
    // that names the cause (no such token, no such container, wrong PIN with
    // the tries left, locked PIN) and returns false.
    virtual bool Find(const ProviderContext& prov, const KeyUri& uri, bool login, const PinSupplier& pin,
                      FoundKey& found) = 0;
};

} // namespace zir_provider
