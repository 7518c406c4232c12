// Exported encryption helpers that need no token. The AES formats are fixed
// by the peers that read them: ZIRSymEncData/ZIRSymDecData use AES-128-ECB
// with zero padding, ZIRSymEncFile AES-128-ECB with PKCS#7 padding.
#include "api/zir_crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "api/ApiSupport.h"
#include "api/StrictBase64.h"
#include "core/CBase64.h"
#include "core/OsslPtr.h"
#include "core/SecureString.h"
#include "core/utils.h"

using namespace zir_api;

namespace {

constexpr int kBlock = 16;

const char kEmptyKey[] = "对称密钥为空";

// Texts of the error table for the failures of these helpers.
constexpr int kOpenFileFailed = 64;            // 打开文件失败
constexpr int kReadFileFailed = 19;            // 读文件失败
constexpr int kWriteFileFailed = 52;           // 写入文件失败
constexpr int kDecryptFailed = 60;             // 数据解密失败
constexpr int kBadCertificate = 121;           // 证书数据错误
constexpr int kWrongKeyType = 0x0A000021;      // 密钥类型错误
constexpr int kBadInputLength = 0x0A000010;    // 输入数据长度错误
constexpr int kRsaEncryptFailed = 0x0A000018;  // RSA加密错误

bool failWith(int code)
{
    g_USBLastError = ErrorMessageFor(code);
    return false;
}

// The AES key: the first 16 bytes of the decoded key, zero-filled when
// shorter (the peers that read these ciphertexts do the same). A key that is
// not Base64, or decodes to nothing, is refused: all zeros is no key.
bool aesKey(const std::string& keyB64, unsigned char out[kBlock])
{
    ByteArray raw;
    if (!DecodeArgument(keyB64, raw, true))
        return false;
    if (raw.IsEmpty()) {
        g_USBLastError = kEmptyKey;
        return false;
    }
    std::fill(out, out + kBlock, 0);
    std::copy(raw.data(), raw.data() + std::min(raw.length(), kBlock), out);
    OPENSSL_cleanse(raw.data(), static_cast<size_t>(raw.length()));
    return true;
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

bool writeAll(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A new file beside `target`, created exclusively (never through a link that
// someone placed there) and readable by its owner only; removed again unless
// committed by renaming it over the target.
class PrivateTempFile {
public:
    explicit PrivateTempFile(const std::string& target) : m_path(target + ".tmp.XXXXXX")
    {
        m_fd = ::mkstemp(&m_path[0]);
        if (m_fd >= 0)
            ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    }
    ~PrivateTempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_committed && m_fd >= 0)
            ::unlink(m_path.c_str());
    }
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    int fd() const { return m_fd; }
    // Flushes the content to disk and renames the file over `target`.
    bool commit(const std::string& target)
    {
        if (m_fd < 0 || ::fsync(m_fd) != 0 || ::close(m_fd) != 0) {
            m_fd = -1;
            ::unlink(m_path.c_str());
            m_committed = true;
            return false;
        }
        m_fd = -1;
        m_committed = true;
        if (std::rename(m_path.c_str(), target.c_str()) == 0)
            return true;
        ::unlink(m_path.c_str());
        return false;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_committed = false;
};

// Streams inPath through AES-128-ECB (PKCS#7 padding) into a private
// temporary file next to outPath, then renames it over outPath: a failure
// never leaves a partial output or destroys an existing file.
bool cryptFile(const std::string& inPath, const std::string& outPath, const unsigned char key[kBlock],
               bool encrypt)
{
    std::ifstream in(inPath, std::ios::binary);
    if (!in.is_open()) {
        ZLOG_ERROR("ZIRSymEncFile: cannot open the input file");
        return failWith(kOpenFileFailed);
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1)
        return failWith(encrypt ? kWriteFileFailed : kDecryptFailed);
    PrivateTempFile out(outPath);
    if (out.fd() < 0) {
        ZLOG_ERROR("ZIRSymEncFile: cannot create the output file");
        return failWith(kWriteFileFailed);
    }
    std::vector<unsigned char> buf(4096), outBuf(4096 + kBlock);
    while (in) {
        in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size()));
        std::streamsize got = in.gcount();
        if (in.bad())
            return failWith(kReadFileFailed);
        int n = 0;
        if (got <= 0)
            continue;
        if (EVP_CipherUpdate(ctx.get(), outBuf.data(), &n, buf.data(), static_cast<int>(got)) != 1)
            return failWith(encrypt ? kWriteFileFailed : kDecryptFailed);
        if (!writeAll(out.fd(), outBuf.data(), static_cast<size_t>(n)))
            return failWith(kWriteFileFailed);
    }
    int n = 0;
    if (EVP_CipherFinal_ex(ctx.get(), outBuf.data(), &n) != 1) {
        ZLOG_ERROR("ZIRSymEncFile failed: " << DrainOpensslErrors());
        return failWith(encrypt ? kWriteFileFailed : kDecryptFailed);
    }
    if (!writeAll(out.fd(), outBuf.data(), static_cast<size_t>(n)) || !out.commit(outPath))
        return failWith(kWriteFileFailed);
    return true;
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
        if (!aesKey(key, k))
            return false;
        const size_t padded = (data.size() + kBlock - 1) / kBlock * kBlock;
        SecureBytes plain(padded);
        std::vector<unsigned char> cipher(padded);
        std::copy(data.begin(), data.end(), plain.data());
        bool ok = ecbBlocks(true, k, plain.data(), static_cast<int>(padded), cipher.data());
        OPENSSL_cleanse(k, kBlock);
        if (!ok)
            return failWith(kWriteFileFailed);
        out = CBase64::Encode(ByteArray(cipher.data(), padded));
        return true;
    });
}

ZIR_API bool ZIRSymDecData(const std::string& cipher, const std::string& key, std::string& out)
{
    return Boundary("ZIRSymDecData", false, [&] {
        ByteArray in;
        if (!DecodeArgument(cipher, in, true))
            return false;
        unsigned char k[kBlock];
        if (!aesKey(key, k))
            return false;
        // A trailing partial block is not decrypted; its place stays zero.
        const int whole = in.length() / kBlock * kBlock;
        SecureBytes plain(static_cast<size_t>(in.length()));
        bool ok = ecbBlocks(false, k, in.data(), whole, plain.data());
        OPENSSL_cleanse(k, kBlock);
        if (!ok)
            return failWith(kDecryptFailed);
        out.assign(plain.data(), plain.data() + plain.size());
        return true;
    });
}

ZIR_API bool ZIRSymEncFile(const std::string& inPath, const std::string& outPath, const std::string& key,
                           int encrypt)
{
    return Boundary("ZIRSymEncFile", false, [&] {
        unsigned char k[kBlock];
        if (!aesKey(key, k))
            return false;
        bool ok = cryptFile(inPath, outPath, k, encrypt == 1);
        OPENSSL_cleanse(k, kBlock);
        return ok;
    });
}

ZIR_API bool ZIREncDataPubKey(const std::string& data, const std::string& cert, std::string& out)
{
    return Boundary("ZIREncDataPubKey", false, [&] {
        ByteArray der;
        if (!DecodeArgument(cert, der, false))
            return false;
        X509Ptr x509(parse_certdata(der.data(), der.length()));
        if (!x509) {
            DrainOpensslErrors();
            return failWith(kBadCertificate);
        }
        EvpPkeyPtr key(X509_get_pubkey(x509.get()));
        if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
            DrainOpensslErrors();
            return failWith(kWrongKeyType);
        }
        // PKCS#1 v1.5 leaves room for k - 11 bytes of data.
        if (data.size() + 11 > static_cast<size_t>(EVP_PKEY_get_size(key.get())))
            return failWith(kBadInputLength);
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        size_t len = 0;
        const auto* in = reinterpret_cast<const unsigned char*>(data.data());
        if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_encrypt(ctx.get(), nullptr, &len, in, data.size()) != 1) {
            ZLOG_ERROR("ZIREncDataPubKey: " << DrainOpensslErrors());
            return failWith(kRsaEncryptFailed);
        }
        std::vector<unsigned char> buf(len);
        if (EVP_PKEY_encrypt(ctx.get(), buf.data(), &len, in, data.size()) != 1) {
            ZLOG_ERROR("ZIREncDataPubKey: " << DrainOpensslErrors());
            return failWith(kRsaEncryptFailed);
        }
        out = CBase64::Encode(ByteArray(buf.data(), len));
        return true;
    });
}
