// The token-key path: the one place where an OpenSSL private-key operation on
// a token key becomes a call of TokenKeyOps. The provider's signature and
// asymmetric-cipher implementations call these, and so does the "ZIV" engine
// where the ENGINE API exists, so both reach the token the same way.
//
// Each function checks sizes before the token is asked, never writes past the
// output capacity, leaves the output untouched on failure and raises an
// OpenSSL error (ERR_LIB_PROV) that says what went wrong.
//
// Threads: no state; the TokenKeyOps implementation serialises its token.
#pragma once

#include <cstddef>

#include "provider/TokenKeyOps.h"

namespace token_key_path {

// RSA private-key operation for a k-byte modulus with OpenSSL's padding mode
// (RSA_PKCS1_PADDING, RSA_NO_PADDING, RSA_X931_PADDING): a token that pads
// itself gets the input as it is (PKCS#1 only), one that needs a block gets it
// padded here. Writes k bytes (the token's result left-padded with zeros);
// returns k, or -1.
int RsaPrivateEncrypt(TokenKeyOps& ops, int padding, const unsigned char* from, size_t flen, size_t k,
                      unsigned char* to);

// SM2 signature of a 32-byte digest e = SM3(Z || M): the DER signature into
// sig (capacity sigsize), its length into *siglen.
bool Sm2Sign(TokenKeyOps& ops, const unsigned char* e, size_t elen, unsigned char* sig, size_t* siglen,
             size_t sigsize);

// PKCS#1 v1.5 (RSA) and DER SM2Ciphertext (SM2) decryption on the token: the
// plaintext into out (capacity outsize), its length into *outlen.
bool RsaDecrypt(TokenKeyOps& ops, const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                size_t outsize);
bool Sm2Decrypt(TokenKeyOps& ops, const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                size_t outsize);

} // namespace token_key_path
