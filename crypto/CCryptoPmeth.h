// CCryptoPmeth: the SM2 public-key method that the "ZIV" engine hands out for
// keys bound to a token (TokenKeyBinding.h). Signing goes to the token with
// e = SM3(Z || M); verification runs in software (Sm2Verify.h); encryption and
// decryption are refused with an OpenSSL error.
#pragma once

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
