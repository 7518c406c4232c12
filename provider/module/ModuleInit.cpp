// zir.so: the token-key provider as a loadable OpenSSL module. Keys come from
// zir: URIs through the SKF library of ZIR_SKF_LIBRARY (SkfKeySource.h).
//
//   openssl pkeyutl -sign -provider-path DIR -provider zir -provider default
//       -inkey "zir:serial=S;container=C;pin-source=file:PINFILE" ...
#include <openssl/core.h>

#include "provider/ProviderContext.h"
#include "provider/module/SkfKeySource.h"

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const OSSL_CORE_HANDLE* handle,
                                                                         const OSSL_DISPATCH* in,
                                                                         const OSSL_DISPATCH** out, void** provctx)
{
    return zir_provider::Init(handle, in, out, provctx, std::make_shared<zir_module::SkfKeySource>());
}
