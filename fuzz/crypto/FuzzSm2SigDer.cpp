// Feeds arbitrary bytes to the strict DER SM2 signature decoder and the
// verification built on it (with a fixed key and digest).
#include <cstddef>
#include <cstdint>

#include "crypto/Sm2Verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sm2KeyPtr key = [] {
        EvpPkeyPtr pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        return Sm2EcKeyFromPkey(pkey.get());
    }();
    static const uint8_t e[32] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (ECDSA_SIG* sig = sm2_sig_from_der(data, size))
        ECDSA_SIG_free(sig);
    int r = sm2_verify_der(key.get(), e, sizeof e, data, size);
    (void)r;
    ERR_clear_error();
    return 0;
}
