// CCryptoPmeth: the SM2 public-key method that the "ZIV" engine hands out for
// keys bound to a token (EngineKeyBinding.h), where the ENGINE API exists.
// Signing goes to the token with e = SM3(Z || M) and decryption to the token,
// both through the token-key path; verification runs in software
// (Sm2Verify.h); encryption is refused with an OpenSSL error.
#pragma once

#include "crypto/EngineApi.h"

#if ZIR_HAVE_ENGINE

#include <openssl/engine.h>
#include <openssl/evp.h>

class CCryptoPmeth {
public:
    // ENGINE pkey-methods callback. With `pmeth` null: stores the list of
    // NIDs served (SM2) and returns its length. Otherwise: SM2 yields the
    // token method; any other NID yields nothing (0).
    static int Crypto_PMETH_ptr(ENGINE* e, EVP_PKEY_METHOD** pmeth, const int** nids, int nid);
    // The method itself (created once, lives for the process).
    static const EVP_PKEY_METHOD* Sm2Method();
};

#endif
