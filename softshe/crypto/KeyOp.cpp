/*
 * Runs the raw RSA or SM2 private-key operation through an EVP signing context, choosing the RSA
 * padding from the input length, and returns the result in a SecureBuf.
 */
#include "softshe/crypto/KeyOp.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "softshe/common/Ossl.h"

namespace softshe {

bool privateKeyOperation(EVP_PKEY* key, const uint8_t* in, size_t length, SecureBuf& out)
{
    if (!key || !in || length == 0)
        return false;
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    const bool rsa = EVP_PKEY_is_a(key, "RSA");
    const size_t k = rsa ? static_cast<size_t>(EVP_PKEY_get_size(key)) : 0;
    // With a 2048-bit key k is 256: 256 bytes go through unpadded, up to 245 bytes get PKCS#1
    // padding, and 246 to 255 or more than 256 are refused; SM2 takes exactly 32.
    if ((!sm2 && !rsa) || (sm2 && length != 32) || (rsa && length != k && length + 11 > k))
        return false;
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1)
        return false;
    if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), length == k ? RSA_NO_PADDING : RSA_PKCS1_PADDING) != 1)
        return false;
    size_t size = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &size, in, length) != 1 || size == 0)
        return false;
    SecureBuf result(size);
    if (EVP_PKEY_sign(ctx.get(), result.data(), &size, in, length) != 1) {
        ERR_clear_error();
        return false;
    }
    out = SecureBuf(result.data(), size);
    return true;
}

} // namespace softshe
