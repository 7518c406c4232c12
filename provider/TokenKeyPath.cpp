/*
 * Turns OpenSSL private-key requests on token keys into TokenKeyOps calls. For RSA on a token that
 * needs a block, the full block is built here (PKCS#1 type 1, none, or X9.31). A token that pads
 * itself gets the DigestInfo as it is. Either way, the token's result is left-padded to k bytes.
 * SM2 signing and both decryptions check their input, call the token and copy the result through
 * copyOut, which refuses results larger than the caller's buffer. Token failures are logged and
 * raised as OpenSSL errors carrying the token's code and message.
 */
#include "provider/TokenKeyPath.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "core/QLogger.h"

namespace token_key_path {

namespace {

// EMSA-PKCS1-v1_5 block type 1: 00 01 FF..FF 00 || T, at least 8 bytes FF.
bool padPkcs1Type1(const unsigned char* from, size_t flen, size_t k, std::vector<unsigned char>& block)
{
    // With k = 256 and flen = 51, bytes 2 to 203 are FF (202 bytes), byte 204 is 00 and T fills
    // 205 to 255. flen <= k - 11 guarantees at least 8 FF bytes.
    if (k < 11 || flen > k - 11)
        return false;
    block.assign(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[k - flen - 1] = 0x00;
    std::memcpy(block.data() + k - flen, from, flen);
    return true;
}

// ANSI X9.31: 6B BB..BB BA || T || CC, or 6A || T || CC when T fills the rest.
bool padX931(const unsigned char* from, size_t flen, size_t k, std::vector<unsigned char>& block)
{
    if (k < 2 || flen > k - 2)
        return false;
    // j is the room left for the header. With k = 128 and flen = 20, j = 106, giving 6B, 105 BB
    // bytes, BA, T and CC, 128 bytes in all. With j = 0 only 6A, T and CC remain.
    const size_t j = k - flen - 2;
    block.clear();
    if (j == 0) {
        block.push_back(0x6A);
    } else {
        block.push_back(0x6B);
        block.insert(block.end(), j - 1, 0xBB);
        block.push_back(0xBA);
    }
    block.insert(block.end(), from, from + flen);
    block.push_back(0xCC);
    return true;
}

void tokenFailed(const char* what, const CResult& r)
{
    ZLOG_ERROR("token " << what << " failed, code " << r.ErrorCode());
    ERR_raise_data(ERR_LIB_PROV, PROV_R_FAILED_TO_SIGN, "token %s failed (code %d): %s", what, r.ErrorCode(),
                   r.GetErrorMsg().c_str());
}

// When the result does not fit, neither out nor *outlen is written.
bool copyOut(const ByteArray& result, unsigned char* out, size_t* outlen, size_t outsize)
{
    const size_t n = static_cast<size_t>(result.length());
    if (n > outsize) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL, "%zu bytes do not fit into %zu", n, outsize);
        return false;
    }
    if (n > 0)
        std::memcpy(out, result.data(), n);
    *outlen = n;
    return true;
}

void wipe(ByteArray& b)
{
    if (!b.IsEmpty())
        OPENSSL_cleanse(b.data(), static_cast<size_t>(b.length()));
}

} // namespace

int RsaPrivateEncrypt(TokenKeyOps& ops, int padding, const unsigned char* from, size_t flen, size_t k,
                      unsigned char* to)
{
    // 2048 bytes is 16384 bits, the largest modulus RsaKeyData accepts.
    if (!from || !to || k == 0 || k > 2048) {
        ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
        return -1;
    }
    ByteArray in;
    if (ops.NeedsPkcs1Padding()) {
        std::vector<unsigned char> block;
        bool ok = false;
        switch (padding) {
        case RSA_PKCS1_PADDING: ok = padPkcs1Type1(from, flen, k, block); break;
        case RSA_NO_PADDING:
            // Without padding the input must already be a whole k-byte block.
            ok = flen == k;
            block.assign(from, from + flen);
            break;
        case RSA_X931_PADDING: ok = padX931(from, flen, k, block); break;
        default:
            ERR_raise_data(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE, "padding mode %d", padding);
            return -1;
        }
        if (!ok) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH, "%zu bytes do not fit a %zu-byte block", flen, k);
            return -1;
        }
        in = ByteArray(block.data(), static_cast<unsigned long>(block.size()));
    } else {
        // The token applies PKCS#1 type 1 itself; nothing else can reach it.
        if (padding != RSA_PKCS1_PADDING) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_ILLEGAL_OR_UNSUPPORTED_PADDING_MODE,
                           "the token pads with PKCS#1 v1.5 only (mode %d asked)", padding);
            return -1;
        }
        if (k < 11 || flen > k - 11) {
            ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH, "%zu bytes do not fit a %zu-byte block", flen, k);
            return -1;
        }
        in = ByteArray(from, static_cast<unsigned long>(flen));
    }
    ByteArray out;
    CResult r = ops.RsaPrivateEncrypt(in, out);
    // A success code with an empty result, or one longer than the modulus, is still a failure; it
    // gets its own message so the raised error says why.
    if (!r.ok() || out.IsEmpty() || static_cast<size_t>(out.length()) > k) {
        if (r.ok()) {
            r.SetCustomizedMessage("the token returned no usable signature");
            r = CRESULT_CUSTOMISED;
        }
        tokenFailed("RSA private-key operation", r);
        return -1;
    }
    // A signature is k bytes (I2OSP); a token that drops leading zeros gets
    // them back here.
    const size_t pad = k - static_cast<size_t>(out.length());
    // For example, with k = 256 and a 255-byte result, one zero byte is written first and then the
    // 255 bytes.
    std::memset(to, 0, pad);
    std::memcpy(to + pad, out.data(), static_cast<size_t>(out.length()));
    return static_cast<int>(k);
}

bool Sm2Sign(TokenKeyOps& ops, const unsigned char* e, size_t elen, unsigned char* sig, size_t* siglen,
             size_t sigsize)
{
    // A null pointer is reported with the same digest-length error as a wrong length.
    if (!e || elen != 32 || !sig || !siglen) {
        ERR_raise_data(ERR_LIB_PROV, PROV_R_INVALID_DIGEST_LENGTH, "SM2 signs a 32-byte digest, not %zu bytes",
                       elen);
        return false;
    }
    ByteArray der;
    CResult r = ops.Sm2SignDigest(ByteArray(e, 32), der);
    if (!r.ok() || der.IsEmpty()) {
        if (r.ok()) {
            r.SetCustomizedMessage("the token returned no signature");
            r = CRESULT_CUSTOMISED;
        }
        tokenFailed("SM2 signature", r);
        return false;
    }
    return copyOut(der, sig, siglen, sigsize);
}

namespace {

// op selects the TokenKeyOps decryption member, called through virtual dispatch. Tokens that do
// not override it get the "does not decrypt" result. Input is limited to 1 to 65536 bytes.
bool decrypt(CResult (TokenKeyOps::*op)(const ByteArray&, ByteArray&), TokenKeyOps& ops, const unsigned char* in,
             size_t inlen, unsigned char* out, size_t* outlen, size_t outsize)
{
    if (!in || inlen == 0 || inlen > 65536 || !out || !outlen) {
        ERR_raise(ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
        return false;
    }
    ByteArray plain;
    CResult r = (ops.*op)(ByteArray(in, static_cast<unsigned long>(inlen)), plain);
    if (!r.ok()) {
        ZLOG_ERROR("token decryption failed, code " << r.ErrorCode());
        ERR_raise_data(ERR_LIB_PROV, PROV_R_FAILED_TO_DECRYPT, "token decryption failed (code %d): %s",
                       r.ErrorCode(), r.GetErrorMsg().c_str());
        // The plaintext buffer is cleansed on failure too, since the token may have written part
        // of it.
        wipe(plain);
        return false;
    }
    const bool ok = copyOut(plain, out, outlen, outsize);
    wipe(plain);
    return ok;
}

} // namespace

bool RsaDecrypt(TokenKeyOps& ops, const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                size_t outsize)
{
    return decrypt(&TokenKeyOps::RsaDecrypt, ops, in, inlen, out, outlen, outsize);
}

bool Sm2Decrypt(TokenKeyOps& ops, const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                size_t outsize)
{
    return decrypt(&TokenKeyOps::Sm2Decrypt, ops, in, inlen, out, outlen, outsize);
}

} // namespace token_key_path
