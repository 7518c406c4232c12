// The RSA and SM2 implementations of the providers loaded beside the
// token-key provider (fetched with "provider!=zir" from its child library
// context), for the parameter lists this provider hands out on their behalf:
// a software key that reaches this provider is used with them, and a token
// key takes the same parameters.
//
// Threads: fetched once, on first use, under a lock; freed at teardown.
#pragma once

#include <openssl/evp.h>

#include "provider/TokenKeyData.h"

namespace zir_provider {

const EVP_KEYMGMT* OtherKeyMgmt(ProviderContext& prov, KeyKind kind);
const EVP_SIGNATURE* OtherSignature(ProviderContext& prov, KeyKind kind);
const EVP_ASYM_CIPHER* OtherCipher(ProviderContext& prov, KeyKind kind);
void CreateOthers(ProviderContext& prov);
void FreeOthers(ProviderContext& prov);

// A list with only the end marker, for when no other provider has one.
extern const OSSL_PARAM kNoParams[];

} // namespace zir_provider
