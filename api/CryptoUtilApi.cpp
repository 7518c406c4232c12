// Exported encryption helpers that need no token. The AES formats are fixed
// by the peers that read them: ZIRSymEncData/ZIRSymDecData use AES-128-ECB
// with zero padding, ZIRSymEncFile AES-128-ECB with PKCS#7 padding.
#include "api/zir_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "api/ApiSupport.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/SecureString.h"
#include "core/utils.h"

using namespace zir_api;

namespace {

constexpr int kBlock = 16;

// The first 16 bytes of the decoded key, zero-filled when shorter.
void aesKey(const std::string& keyB64, unsigned char out[kBlock])
{
    ByteArray raw = CBase64::Decode(keyB64);
    std::fill(out, out + kBlock, 0);
    std::copy(raw.data(), raw.data() + std::min(raw.length(), kBlock), out);
    if (!raw.IsEmpty())
        OPENSSL_cleanse(raw.data(), static_cast<size_t>(raw.length()));
}

// AES-128-ECB over whole blocks, no padding; `len` must be a multiple of 16.
bool ecbBlocks(bool encrypt, const unsigned char key[kBlock], const unsigned char* in, int len,
               unsigned char* out)
{
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           (len == 0 || EVP_CipherUpdate(ctx.get(), out, &n, in, len) == 1);
}

// Streams inPath through AES-128-ECB (PKCS#7 padding) into a temporary file
// next to outPath, then renames it over outPath: a failure never leaves a
// partial output or destroys an existing file.
bool cryptFile(const std::string& inPath, const std::string& outPath, const unsigned char key[kBlock],
               bool encrypt)
{
    std::ifstream in(inPath, std::ios::binary);
    if (!in.is_open()) {
        ZLOG_ERROR("ZIRSymEncFile: cannot open the input file");
        return false;
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        return false;
    const std::string tmp = outPath + ".tmp." + std::to_string(getpid());
    bool ok = false;
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            ZLOG_ERROR("ZIRSymEncFile: cannot create the output file");
            return false;
        }
        std::vector<unsigned char> buf(4096), outBuf(4096 + kBlock);
        ok = true;
        while (ok && in) {
            in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
            std::streamsize got = in.gcount();
            if (in.bad()) {
                ok = false;
                break;
            }
            int n = 0;
            if (got > 0) {
                ok = EVP_CipherUpdate(ctx.get(), outBuf.data(), &n, buf.data(), static_cast<int>(got)) == 1;
                out.write(reinterpret_cast<char*>(outBuf.data()), n);
            }
        }
        int n = 0;
        ok = ok && EVP_CipherFinal_ex(ctx.get(), outBuf.data(), &n) == 1;
        if (ok)
            out.write(reinterpret_cast<char*>(outBuf.data()), n);
        out.flush();
        ok = ok && out.good();
    }
    if (ok && std::rename(tmp.c_str(), outPath.c_str()) == 0)
        return true;
    std::remove(tmp.c_str());
    ZLOG_ERROR("ZIRSymEncFile failed: " << DrainOpensslErrors());
    return false;
}

} // namespace

ZIR_API bool ZIRGenRandomKey(std::string& key)
{
    return Boundary("ZIRGenRandomKey", false, [&] {
        unsigned char raw[kBlock];
        if (RAND_bytes(raw, kBlock) != 1)
            return false;
        key = CBase64::Encode(ByteArray(raw, kBlock));
        OPENSSL_cleanse(raw, kBlock);
        return true;
    });
}

ZIR_API bool ZIRSymEncData(const std::string& data, const std::string& key, std::string& out)
{
    return Boundary("ZIRSymEncData", false, [&] {
        unsigned char k[kBlock];
        aesKey(key, k);
        const size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
        std::vector<unsigned char> plain(padded, 0), cipher(padded);
        std::copy(data.begin(), data.end(), plain.begin());
        bool ok = ecbBlocks(true, k, plain.data(), static_cast<int>(padded), cipher.data());
        OPENSSL_cleanse(k, kBlock);
        if (!ok)
            return false;
        out = CBase64::Encode(ByteArray(cipher.data(), padded));
        return true;
    });
}

ZIR_API bool ZIRSymDecData(const std::string& cipher, const std::string& key, std::string& out)
{
    return Boundary("ZIRSymDecData", false, [&] {
        unsigned char k[kBlock];
        aesKey(key, k);
        ByteArray in = CBase64::Decode(cipher);
        // A trailing partial block is not decrypted; its place stays zero.
        const int whole = in.length() / kBlock * kBlock;
        std::vector<unsigned char> plain(static_cast<size_t>(in.length()), 0);
        bool ok = ecbBlocks(false, k, in.data(), whole, plain.data());
        OPENSSL_cleanse(k, kBlock);
        if (!ok)
            return false;
        out.assign(plain.begin(), plain.end());
        return true;
    });
}

ZIR_API bool ZIRSymEncFile(const std::string& inPath, const std::string& outPath, const std::string& key,
                           int encrypt)
{
    return Boundary("ZIRSymEncFile", false, [&] {
        unsigned char k[kBlock];
        aesKey(key, k);
        bool ok = cryptFile(inPath, outPath, k, encrypt == 1);
        OPENSSL_cleanse(k, kBlock);
        return ok;
    });
}

ZIR_API bool ZIREncDataPubKey(const std::string& data, const std::string& cert, std::string& out)
{
    return Boundary("ZIREncDataPubKey", false, [&] {
        ByteArray der = CBase64::Decode(cert);
        X509Ptr x509(parse_certdata(der.data(), der.length()));
        if (!x509)
            return false;
        EvpPkeyPtr key(X509_get_pubkey(x509.get()));
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
            return false;
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        size_t len = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(data.data());
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, data.size()) != 1) {
            ERR_clear_error();
            return false;
        }
        std::vector<unsigned char> buf(len);
        if (EVP_PKEY_encrypt(ctx.get(), buf.data(), &len, in, data.size()) != 1) {
            ZLOG_ERROR("ZIREncDataPubKey: " << DrainOpensslErrors());
            return false;
        }
        out = CBase64::Encode(ByteArray(buf.data(), len));
        return true;
    });
}
