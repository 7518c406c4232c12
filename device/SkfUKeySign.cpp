// SkfUKey: signatures, verification and decryption that run on the token
// itself (raw RSA and SM2 operations, hashing with the SM2 Z value, SM2 and
// RSA decryption). The PKCS#7 and SM2 message forms built on top of them are
// in SkfUKeyMessages.cpp.
//
// Every SKF result is checked before its output is used: a failed hash is
// never signed, and a failed public-key export never feeds a Z value.
#include "device/SkfUKey.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/LastError.h"
#include "core/OsslPtr.h"
#include "core/QLogger.h"
#include "core/utils.h"
#include "crypto/Sm2Verify.h"
#include "device/Sm2CipherBlob.h"
#include "device/VendorQuirks.h"

namespace {

constexpr ULONG kAlgSm3 = 1;    // SGD_SM3
constexpr ULONG kAlgSha256 = 4; // SGD_SHA256
// Both halves sit right-aligned in the blob's 64-byte fields: only the last 32 bytes carry the
// value, so derFromBlob reads and blobFromDer writes at offset sizeof field minus 32.
constexpr int kCoordLen = 32;   // SM2 coordinates and signature halves

// Texts of the decryption failures (the error table's rows).
constexpr int kDecryptFailed = 60;            // 数据解密失败
constexpr int kCipherLength = 0x0A000010;     // 输入数据长度错误
constexpr int kCipherEncoding = 0x0A000011;   // 输入数据错误

// PKCS#1 DigestInfo prefix of a SHA-256 digest.
const unsigned char kSha256DigestInfo[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                             0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

// The SKF return code itself becomes the result code, so the caller sees the library's code rather
// than one of this file's table codes. It is used where hashing or the public-key export failed.
CResult failLib(ULONG rv, const char* operation, int line)
{
    return CResult::Fail(static_cast<int>(rv), "SkfUKey", operation, line);
}

// r and s from the last 32 bytes of the blob's 64-byte fields, as DER.
bool derFromBlob(const ECCSIGNATUREBLOB& blob, ByteArray& der)
{
    // All three allocations are checked together below. A null from any of them ends in false, and
    // the smart pointers free whatever was made.
    EcdsaSigPtr sig(ECDSA_SIG_new());
    BignumPtr r(BN_bin2bn(blob.r + sizeof blob.r - kCoordLen, kCoordLen, nullptr));
    BignumPtr s(BN_bin2bn(blob.s + sizeof blob.s - kCoordLen, kCoordLen, nullptr));
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r.get(), s.get()))
        return false;
    // On success ECDSA_SIG_set0 has taken ownership of r and s, so they are released here to avoid
    // a double free. When set0 fails they stay owned and are freed on return.
    r.release();
    s.release();
    // With p null, i2d_ECDSA_SIG allocates the output itself. OsslBytesPtr frees that buffer after
    // der has taken a copy of its n bytes.
    unsigned char* p = nullptr;
    int n = i2d_ECDSA_SIG(sig.get(), &p);
    if (n <= 0)
        return false;
    OsslBytesPtr owned(p);
    der = ByteArray(p, static_cast<unsigned long>(n));
    return true;
}

// Strict DER (nothing before or after the SEQUENCE, canonical integers); r
// and s right-aligned in a zeroed blob.
bool blobFromDer(const ByteArray& der, ECCSIGNATUREBLOB& blob)
{
    // A signature that does not parse returns false before the blob is touched.
    EcdsaSigPtr sig(sm2_sig_from_der(der.data(), static_cast<size_t>(der.length())));
    if (!sig)
        return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig.get(), &r, &s);
    // Zeroing first keeps the leading bytes of each 64-byte field at zero, so the values end up
    // right-aligned as the token expects.
    std::memset(&blob, 0, sizeof blob);
    // Values longer than 32 bytes are rejected. BN_bn2binpad left-pads shorter ones: an r of 31
    // bytes is written as one zero byte followed by its 31 bytes.
    return BN_num_bytes(r) <= kCoordLen && BN_num_bytes(s) <= kCoordLen &&
           BN_bn2binpad(r, blob.r + sizeof blob.r - kCoordLen, kCoordLen) == kCoordLen &&
           BN_bn2binpad(s, blob.s + sizeof blob.s - kCoordLen, kCoordLen) == kCoordLen;
}

// Plaintext buffers are zeroed through OPENSSL_cleanse before they are freed, a call the compiler
// does not drop as a dead store.
void wipe(std::vector<unsigned char>& v) { OPENSSL_cleanse(v.data(), v.size()); }

} // namespace

// Returns at once when a container is already open, so each signing and decryption method can call
// it first. Otherwise the device must be initialised and both EnumContainer and OpenContainer
// present before the first container is opened. Callers pass their own operation name, positions
// and open code, so each failure reports under the method that asked.
CResult SkfUKey::EnsureSignContainer(const char* operation, int enumLine, int openLine, int openCode)
{
    auto lock = Guard();
    if (m_container)
        return CResult();
    const SkfFunctionTable* f = fn();
    if (!m_isInit || !f)
        return CResult::Fail(25, "SkfUKey", operation, enumLine);
    if (!f->EnumContainer)
        return MissingFunction("SKF_EnumContainer", 16, operation, enumLine);
    if (!f->OpenContainer)
        return MissingFunction("SKF_OpenContainer", openCode, operation, openLine);
    // An empty list fails like a failed enumeration.
    return OpenFirstContainerIfNone(operation, enumLine, openLine, 16, openCode);
}

// Returns the raw SKF code rather than a CResult, so each caller picks its own failure code. A
// missing DigestInit or Digest reports SAR_NOTSUPPORTYETERR without touching the token.
ULONG SkfUKey::SkfHash(ULONG algorithm, ECCPUBLICKEYBLOB* pub, const unsigned char* data, ULONG length,
                       unsigned char* out, ULONG* outLength)
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f || !f->DigestInit || !f->Digest)
        return SAR_NOTSUPPORTYETERR;
    HANDLE h = nullptr;
    // The signer id makes the SM3 digest cover the Z value of `pub`.
    ULONG rv = f->DigestInit(m_device.get(), algorithm, pub,
                             reinterpret_cast<BYTE*>(const_cast<char*>(kSm2DefaultId)), kSm2DefaultIdLen, &h);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_DigestInit error is" << SkfCodeHex(rv));
        return rv;
    }
    // The handle is wrapped only after DigestInit succeeded, so no wrapper ever holds a handle
    // from a failed init.
    SkfHashHandle hash(m_library, h);
    rv = f->Digest(hash.get(), const_cast<BYTE*>(data), length, out, outLength);
    if (rv != SAR_OK)
        ZLOG_ERROR("SKF_Digest error is" << SkfCodeHex(rv));
    return rv;
}

CResult SkfUKey::EncryptDataByPrivKey(ByteArray& in, ByteArray& out)
{
    auto lock = Guard();
    ZLOG_DEBUG("start EncryptDataByPrivKey");
    CResult r = EnsureSignContainer("EncryptDataByPrivKey", 320, 323, 15);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    if (!f->RSASignData)
        return MissingFunction("SKF_RSASignData", 1, "EncryptDataByPrivKey", 328);
    ZLOG_DEBUG("start SKF_RSASignData");
    // 512 bytes hold the signature of an RSA key of up to 4096 bits. A reported length above the
    // buffer counts as failure, so ByteArray never copies past it.
    unsigned char buffer[512];
    ULONG length = sizeof buffer;
    ULONG rv = f->RSASignData(m_container.get(), in.data(), static_cast<ULONG>(in.length()), buffer, &length);
    if (rv != SAR_OK || length > sizeof buffer) {
        ZLOG_ERROR("SKF_RSASignData error is" << SkfCodeHex(rv));
        return CResult::Fail(1, "SkfUKey", "EncryptDataByPrivKey", 328);
    }
    ZLOG_DEBUG("signed data length:" << length);
    out = ByteArray(buffer, length);
    return CResult();
}

CResult SkfUKey::Sign(ByteArray& data, ByteArray& signature)
{
    auto lock = Guard();
    if (!m_isInit || !fn())
        return CResult::Fail(25, "SkfUKey", "Sign", 530);
    ECCPUBLICKEYBLOB none{};
    unsigned char digest[256];
    ULONG digestLength = sizeof digest;
    ULONG rv = SkfHash(kAlgSha256, &none, data.data(), static_cast<ULONG>(data.length()), digest, &digestLength);
    if (rv != SAR_OK)
        return failLib(rv, "Sign", 535);
    // Any other length is treated as a hash failure, since the DigestInfo prefix below is for a
    // 32-byte SHA-256 digest.
    if (digestLength != 32)
        return failLib(SAR_HASHERR, "Sign", 535);
    // The token signs its input as given, so the DigestInfo is built here: 19 prefix bytes plus 32
    // digest bytes make a 51-byte input.
    ByteArray message(kSha256DigestInfo, sizeof kSha256DigestInfo);
    message.append(digest, static_cast<int>(digestLength));
    // Hashing runs before the container is ensured, so a hash failure is reported before any
    // container is opened.
    CResult r = EnsureSignContainer("Sign", 542, 545, 15);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    if (!f->RSASignData)
        return MissingFunction("SKF_RSASignData", 1, "Sign", 548);
    unsigned char buffer[512];
    ULONG length = sizeof buffer;
    rv = f->RSASignData(m_container.get(), message.data(), static_cast<ULONG>(message.length()), buffer, &length);
    if (rv != SAR_OK || length > sizeof buffer) {
        ZLOG_ERROR("SKF_RSASignData error is" << SkfCodeHex(rv));
        return CResult::Fail(1, "SkfUKey", "Sign", 548);
    }
    signature = ByteArray(buffer, length);
    return CResult();
}

// The blob is zeroed first, so a failed or unsupported call never leaves stale bytes. Unlike the
// public methods this one opens no container; without one it returns SAR_NOTSUPPORTYETERR.
ULONG SkfUKey::EccSignOnToken(const ByteArray& digest, ECCSIGNATUREBLOB& blob)
{
    auto lock = Guard();
    std::memset(&blob, 0, sizeof blob);
    const SkfFunctionTable* f = fn();
    if (!f || !f->ECCSignData || !m_container)
        return SAR_NOTSUPPORTYETERR;
    return f->ECCSignData(m_container.get(), const_cast<BYTE*>(digest.data()), static_cast<ULONG>(digest.length()),
                          &blob);
}

// Exports the container's signing public key (TRUE) so that the SM3 hash covers its Z value. It
// then signs that digest on the token and converts the blob to DER.
CResult SkfUKey::SM2SignWithFormat(ByteArray& data, ByteArray& signature)
{
    auto lock = Guard();
    ZLOG_DEBUG("SM2SignWithFormat start");
    CResult r = EnsureSignContainer("SM2SignWithFormat", 572, 575, 17);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    if (!f->ExportPublicKey)
        return MissingFunction("SKF_ExportPublicKey", SAR_NOTSUPPORTYETERR, "SM2SignWithFormat", 581);
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof pub;
    ULONG rv = f->ExportPublicKey(m_container.get(), TRUE, reinterpret_cast<BYTE*>(&pub), &length);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ExportPublicKey error is" << SkfCodeHex(rv));
        return failLib(rv, "SM2SignWithFormat", 581);
    }
    ZLOG_DEBUG("SKF_DigestInit start");
    unsigned char digest[256];
    ULONG digestLength = sizeof digest;
    rv = SkfHash(kAlgSm3, &pub, data.data(), static_cast<ULONG>(data.length()), digest, &digestLength);
    if (rv != SAR_OK)
        return failLib(rv, "SM2SignWithFormat", 599);
    ZLOG_DEBUG("SKF_ECCSignData");
    ECCSIGNATUREBLOB blob;
    // Only the digestLength bytes the hash actually returned are signed, not the whole 256-byte
    // buffer.
    rv = EccSignOnToken(ByteArray(digest, digestLength), blob);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ECCSignData error is" << SkfCodeHex(rv));
        return CResult::Fail(50, "SkfUKey", "SM2SignWithFormat", 607);
    }
    if (!derFromBlob(blob, signature))
        return CResult::Fail(50, "SkfUKey", "SM2SignWithFormat", 607);
    ZLOG_DEBUG("SKF_ECCSignData over");
    return CResult();
}

// The caller's digest is signed as given, with no hashing or Z value added here.
CResult SkfUKey::SM2SignDigest(ByteArray& digest, ByteArray& signature)
{
    auto lock = Guard();
    // A token whose container was never opened would otherwise be asked to
    // sign with a null handle.
    CResult r = EnsureSignContainer("SM2SignDigest", 640, 643, 17);
    if (!r.ok())
        return r;
    ECCSIGNATUREBLOB blob;
    ULONG rv = EccSignOnToken(digest, blob);
    // With the vendor quirk set, a failed signature triggers one full reconnect: Remove, InitUKey
    // and GetCertData in that order, each able to end the method with its own result. Then exactly
    // one more signing attempt is made.
    if (rv != SAR_OK && Quirks().reconnectOnSm2SignFailure) {
        // One reconnect and retry.
        ZLOG_DEBUG("SKF_ECCSignData fail,error is:" << SkfCodeHex(rv));
        Remove();
        ZLOG_DEBUG("Remove Ukey over");
        r = InitUKey();
        if (!r.ok())
            return r;
        ZLOG_DEBUG("init Ukey over");
        r = GetCertData();
        if (!r.ok())
            return r;
        ZLOG_DEBUG("getCert over");
        rv = EccSignOnToken(digest, blob);
    }
    // Without the quirk, or when the retry also fails, code 50 is returned.
    if (rv != SAR_OK) {
        ZLOG_DEBUG("SKF_ECCSignData fail,error is:" << SkfCodeHex(rv));
        return CResult::Fail(50, "SkfUKey", "SM2SignDigest", 653);
    }
    if (!derFromBlob(blob, signature))
        return CResult::Fail(50, "SkfUKey", "SM2SignDigest", 653);
    ZLOG_DEBUG("SKF_ECCSignData over");
    return CResult();
}

// The three steps are chained through rv, so the first failing step skips the rest and every
// failure maps to code 25. The raw blob is returned, not DER.
CResult SkfUKey::SM2Sign(ByteArray& data, ECCSIGNATUREBLOB& out)
{
    auto lock = Guard();
    CResult r = EnsureSignContainer("SM2Sign", 820, 823, 17);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof pub;
    ULONG rv = f->ExportPublicKey ? f->ExportPublicKey(m_container.get(), TRUE, reinterpret_cast<BYTE*>(&pub), &length)
                                  : SAR_NOTSUPPORTYETERR;
    unsigned char digest[256];
    ULONG digestLength = sizeof digest;
    if (rv == SAR_OK)
        rv = SkfHash(kAlgSm3, &pub, data.data(), static_cast<ULONG>(data.length()), digest, &digestLength);
    if (rv == SAR_OK)
        rv = EccSignOnToken(ByteArray(digest, digestLength), out);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SM2Sign error is" << SkfCodeHex(rv));
        return CResult::Fail(25, "SkfUKey", "SM2Sign", 830);
    }
    return CResult();
}

// Verifies on the device against the container's own signing public key, using the digest as
// given. A signature that is not strict DER fails before the token is asked.
CResult SkfUKey::SM2VerifyDigest(ByteArray& digest, ByteArray& signature)
{
    auto lock = Guard();
    CResult r = EnsureSignContainer("SM2VerifyDigest", 1520, 1523, 17);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    if (!f->ExportPublicKey || !f->ECCVerify)
        return MissingFunction("SKF_ExportPublicKey/SKF_ECCVerify", 50, "SM2VerifyDigest", 1534);
    ECCPUBLICKEYBLOB pub{};
    ULONG length = sizeof pub;
    ULONG rv = f->ExportPublicKey(m_container.get(), TRUE, reinterpret_cast<BYTE*>(&pub), &length);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ExportPublicKey error is" << SkfCodeHex(rv));
        return failLib(rv, "SM2VerifyDigest", 1527);
    }
    ECCSIGNATUREBLOB blob;
    if (!blobFromDer(signature, blob)) {
        ZLOG_ERROR("SM2VerifyDigest: the signature is not a DER SM2 signature");
        return CResult::Fail(50, "SkfUKey", "SM2VerifyDigest", 1534);
    }
    rv = f->ECCVerify(m_device.get(), &pub, digest.data(), static_cast<ULONG>(digest.length()), &blob);
    if (rv != SAR_OK) {
        ZLOG_ERROR("SKF_ECCVerify error is" << SkfCodeHex(rv));
        return CResult::Fail(50, "SkfUKey", "SM2VerifyDigest", 1534);
    }
    return CResult();
}

// blobBytes must hold an ECCCIPHERBLOB as built by the sm2cipher helpers. The buffer is sized from
// CipherLen: a CipherLen of 2000 gets 2064 bytes, while anything up to 960 gets the 1024 floor.
CResult SkfUKey::DecryptEccBlob(std::vector<unsigned char>& blobBytes, ByteArray& out, const char* operation,
                                int line)
{
    auto lock = Guard();
    const SkfFunctionTable* f = fn();
    if (!f->ECCDecrypt)
        return MissingFunction("SKF_ECCDecrypt", kDecryptFailed, operation, line);
    const auto* blob = reinterpret_cast<ECCCIPHERBLOB*>(blobBytes.data());
    // The plaintext is as long as C2; room for it whatever its size.
    std::vector<unsigned char> plain(std::max<size_t>(1024, blob->CipherLen + 64));
    ULONG length = static_cast<ULONG>(plain.size());
    ULONG rv = f->ECCDecrypt(m_container.get(), FALSE, reinterpret_cast<ECCCIPHERBLOB*>(blobBytes.data()), plain.data(),
                             &length);
    if (rv != SAR_OK || length > plain.size()) {
        ZLOG_ERROR("SKF_ECCDecrypt error is" << SkfCodeHex(rv));
        // The plaintext buffer is wiped on both paths; on success it is first copied into out.
        wipe(plain);
        return CResult::Fail(kDecryptFailed, "SkfUKey", operation, line);
    }
    out = ByteArray(plain.data(), length);
    wipe(plain);
    return CResult();
}

// The container is ensured before the raw cipher is parsed. Any parse outcome other than kOk is
// reported as an input length error.
CResult SkfUKey::EccDeCrypt(ByteArray& cipher, ByteArray& out)
{
    auto lock = Guard();
    CResult r = EnsureSignContainer("EccDeCrypt", 998, 1001, 17);
    if (!r.ok())
        return r;
    std::vector<unsigned char> blob;
    if (sm2cipher::BlobFromRaw(cipher, blob) != sm2cipher::Outcome::kOk)
        return CResult::Fail(kCipherLength, "SkfUKey", "EccDeCrypt", 1005);
    return DecryptEccBlob(blob, out, "EccDeCrypt", 1019);
}

// The DER cipher is parsed before the container is ensured, so malformed input fails without
// touching the token. Length errors and encoding errors get different codes.
CResult SkfUKey::EccDeCryptWithFormat(ByteArray& cipher, ByteArray& out)
{
    auto lock = Guard();
    std::vector<unsigned char> blob;
    switch (sm2cipher::BlobFromDer(cipher, blob)) {
    case sm2cipher::Outcome::kOk:
        break;
    case sm2cipher::Outcome::kBadLength:
        return CResult::Fail(kCipherLength, "SkfUKey", "EccDeCryptWithFormat", 1036);
    case sm2cipher::Outcome::kBadEncoding:
        return CResult::Fail(kCipherEncoding, "SkfUKey", "EccDeCryptWithFormat", 1043);
    }
    CResult r = EnsureSignContainer("EccDeCryptWithFormat", 1048, 1051, 17);
    if (!r.ok())
        return r;
    return DecryptEccBlob(blob, out, "EccDeCryptWithFormat", 1066);
}

// flag is passed straight to SKF_RSADecrypt. The plaintext must fit a 1024-byte buffer, and a
// longer reported length counts as failure.
CResult SkfUKey::DecryptRSAData(ByteArray& cipher, ByteArray& plain, BOOL_T flag)
{
    auto lock = Guard();
    CResult r = EnsureSignContainer("DecryptRSAData", 1505, 1508, 17);
    if (!r.ok())
        return r;
    const SkfFunctionTable* f = fn();
    if (!f->RSADecrypt)
        return MissingFunction("SKF_RSADecrypt", kDecryptFailed, "DecryptRSAData", 1511);
    std::vector<unsigned char> buffer(1024);
    ULONG length = static_cast<ULONG>(buffer.size());
    ULONG rv = f->RSADecrypt(m_container.get(), flag, cipher.data(), static_cast<ULONG>(cipher.length()), buffer.data(),
                             &length);
    if (rv != SAR_OK || length > buffer.size()) {
        ZLOG_ERROR("SKF_RSADecrypt error is" << SkfCodeHex(rv));
        wipe(buffer);
        return CResult::Fail(kDecryptFailed, "SkfUKey", "DecryptRSAData", 1511);
    }
    plain = ByteArray(buffer.data(), length);
    wipe(buffer);
    return CResult();
}
