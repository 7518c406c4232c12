// SkfKeySource: finds the key a zir: URI names through the SKF library of
// ZIR_SKF_LIBRARY, directly (no USB listener, no token registry): the device
// whose DEVINFO serial number matches, the application that lists the
// container, the container's signing (type=sign) or encryption (type=enc)
// key pair. Each found key keeps its own connection (device, application,
// container) logged in with the user PIN; private operations run there with
// the SKF calls that use the key (RSASignData, ECCSignData, RSADecrypt,
// ECCDecrypt). The connection closes when the last OpenSSL key using it is
// freed.
//
// Threads: Find may run on several threads; each connection serialises the
// SKF calls made on it.
#pragma once

#include "provider/KeySource.h"

namespace zir_module {

class SkfKeySource : public zir_provider::KeySource {
public:
    bool Find(const zir_provider::ProviderContext& prov, const zir_provider::KeyUri& uri, bool login,
              const zir_provider::PinSupplier& pin, zir_provider::FoundKey& found) override;
};

} // namespace zir_module
