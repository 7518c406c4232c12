// Hashing, signing, verification and decryption entry points. Private-key
// operations use the session's cached key objects (see Sessions.h), so the
// signing path is: handle lookup, two stat() calls, one SM2 signature.
#include "device/skf/SkfApi.h"
#include "softskf/crypto/Keys.h"
#include "softskf/lib/Guard.h"
#include "softskf/lib/Sessions.h"

#include <cstring>

using namespace softskf;

namespace {
// Caps an ECC ciphertext's C2 at 1,048,576 bytes; SKF_ECCDecrypt rejects longer input with
// SAR_INDATALENERR before it looks up any key.
constexpr ULONG kMaxCipherLen = 1u << 20;
// Longest signer ID that SKF_DigestInit accepts for Z; an empty ID or one over 1024 bytes is
// SAR_INVALIDPARAMERR.
constexpr ULONG kMaxIdLen = 1024;

// Each 256-bit value sits right-aligned in a 64-byte field, so a nonzero byte in the first 32
// means the value is wider than 256 bits. Callers reject such fields and use only the bytes from
// offset 32.
bool topHalfZero(const BYTE* field64) {
  static const uint8_t zeros[32] = {0};
  return std::memcmp(field64, zeros, 32) == 0;
}

// Returns null for a null blob, for any BitLen other than 256, or when an upper half is nonzero.
// Otherwise it packs the low halves, X then Y, into 64 bytes for sm2FromPublic and passes on its
// result.
PkeyPtr pubFromBlob(const ECCPUBLICKEYBLOB* b) {
  if (!b || b->BitLen != 256 || !topHalfZero(b->XCoordinate) || !topHalfZero(b->YCoordinate))
    return nullptr;
  uint8_t xy[64];
  std::memcpy(xy, b->XCoordinate + 32, 32);
  std::memcpy(xy + 32, b->YCoordinate + 32, 32);
  return sm2FromPublic(xy);
}

// Shared body of SKF_ECCVerify and SKF_ExtECCVerify. The device handle is checked first, so a bad
// handle takes precedence over bad arguments. The data must be a 32-byte digest, and a malformed
// signature comes back as SAR_FAIL, the same as a mismatch.
ULONG eccVerify(HANDLE hDev, ECCPUBLICKEYBLOB* pub, BYTE* data, ULONG len, ECCSIGNATUREBLOB* sig) {
  DevRef d;
  ULONG rc = resolveDevice(hDev, d);
  if (rc != SAR_OK) return rc;
  if (!pub || !data || !sig) return SAR_INVALIDPARAMERR;
  if (len != 32) return SAR_INDATALENERR;
  PkeyPtr k = pubFromBlob(pub);
  if (!k) return SAR_INVALIDPARAMERR;
  if (!topHalfZero(sig->r) || !topHalfZero(sig->s)) return SAR_FAIL;
  return sm2VerifyDigest(k.get(), data, len, sig->r + 32, sig->s + 32) ? SAR_OK : SAR_FAIL;
}

// Digest or DigestFinal: finish into out, then drop the digest state.
ULONG finishHash(HANDLE h, HashSession& s, BYTE* out, ULONG* outLen) {
  if (!outLen) return SAR_INVALIDPARAMERR;
  // A null buffer is a size query: it reports mdLen and leaves the session unfinished, so the same
  // handle can still be completed.
  if (!out) {
    *outLen = static_cast<ULONG>(s.mdLen);
    return SAR_OK;
  }
  // For example, a SHA-1 session (mdLen 20) given a 16-byte buffer gets *outLen set to 20 and can
  // retry, since nothing was finalized.
  if (*outLen < s.mdLen) {
    *outLen = static_cast<ULONG>(s.mdLen);
    return SAR_BUFFER_TOO_SMALL;
  }
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(s.ctx.get(), out, &n) != 1) return SAR_HASHERR;
  *outLen = n;
  // From here on, Digest, DigestUpdate and DigestFinal on this handle return SAR_HASHOBJERR,
  // although the handle stays valid until it is closed or retired.
  s.finished = true;
  s.ctx.reset();
  // Callers commonly never close hash handles; bound what they leave behind.
  HandleTable::instance().retireHash(h);
  return SAR_OK;
}
}  // namespace

extern "C" {

SKF_DEVAPI ULONG SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey,
                                BYTE* pucID, ULONG ulIDLen, HANDLE* phHash) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    if (!phHash) return SAR_INVALIDPARAMERR;
    const EVP_MD* md = ulAlgID == SGD_SM3      ? EVP_sm3()
                       : ulAlgID == SGD_SHA1   ? EVP_sha1()
                       : ulAlgID == SGD_SHA256 ? EVP_sha256()
                                               : nullptr;
    if (!md) return SAR_NOTSUPPORTYETERR;
    auto s = std::make_shared<HashSession>();
    s->ctx.reset(EVP_MD_CTX_new());
    // 32 for SM3 and SHA-256, 20 for SHA-1; finishHash measures caller buffers against it.
    s->mdLen = static_cast<size_t>(EVP_MD_get_size(md));
    // A failure here returns before registration, so no handle is issued.
    if (!s->ctx || EVP_DigestInit_ex(s->ctx.get(), md, nullptr) != 1) return SAR_HASHERR;
    // SM3 with a public key (a zeroed blob means none) hashes Z first.
    if (ulAlgID == SGD_SM3 && pPubKey && pPubKey->BitLen != 0) {
      if (!pucID || ulIDLen == 0 || ulIDLen > kMaxIdLen) return SAR_INVALIDPARAMERR;
      if (pPubKey->BitLen != 256 || !topHalfZero(pPubKey->XCoordinate) ||
          !topHalfZero(pPubKey->YCoordinate))
        return SAR_INVALIDPARAMERR;
      uint8_t xy[64], z[32];
      std::memcpy(xy, pPubKey->XCoordinate + 32, 32);
      std::memcpy(xy + 32, pPubKey->YCoordinate + 32, 32);
      // A key whose coordinates fit in 256 bits but lie off the curve is rejected before Z is
      // computed.
      if (!sm2PointOnCurve(xy)) return SAR_INVALIDPARAMERR;
      // Z is fed ahead of any caller data, so the finished digest is SM3(Z || message), the input
      // that SM2 signing and verification take.
      if (!sm2Z(xy, pucID, ulIDLen, z) || EVP_DigestUpdate(s->ctx.get(), z, 32) != 1)
        return SAR_HASHERR;
    }
    // The device handle is the parent, so disconnecting the device also closes this hash handle; a
    // null result means the table is full.
    HANDLE h = HandleTable::instance().add(Kind::Hash, s, hDev);
    if (!h) return SAR_MEMORYERR;
    *phHash = h;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData,
                            ULONG* pulHashLen) {
  return guarded([&]() -> ULONG {
    auto s = HandleTable::instance().getAs<HashSession>(hHash, Kind::Hash);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
    // The session mutex serializes calls on one handle, and finished is tested under it so two
    // threads cannot both finalize.
    std::lock_guard<std::mutex> g(s->m);
    if (s->finished) return SAR_HASHOBJERR;
    // Data is absorbed only when the output buffer is present and large enough. A size query or a
    // too-small reply leaves the state untouched, so a retry with the same data does not hash it
    // twice.
    if (pbHashData && pulHashLen && *pulHashLen >= s->mdLen && ulDataLen &&
        EVP_DigestUpdate(s->ctx.get(), pbData, ulDataLen) != 1)
      return SAR_HASHERR;
    return finishHash(hHash, *s, pbHashData, pulHashLen);
  });
}

SKF_DEVAPI ULONG SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen) {
  return guarded([&]() -> ULONG {
    auto s = HandleTable::instance().getAs<HashSession>(hHash, Kind::Hash);
    if (!s) return SAR_INVALIDHANDLEERR;
    if (!pbData && ulDataLen) return SAR_INVALIDPARAMERR;
    std::lock_guard<std::mutex> g(s->m);
    if (s->finished) return SAR_HASHOBJERR;
    // A zero length skips OpenSSL, which is why a null pointer with length zero passed the check
    // above.
    return ulDataLen == 0 || EVP_DigestUpdate(s->ctx.get(), pbData, ulDataLen) == 1 ? SAR_OK
                                                                                   : SAR_HASHERR;
  });
}

SKF_DEVAPI ULONG SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen) {
  return guarded([&]() -> ULONG {
    auto s = HandleTable::instance().getAs<HashSession>(hHash, Kind::Hash);
    if (!s) return SAR_INVALIDHANDLEERR;
    std::lock_guard<std::mutex> g(s->m);
    if (s->finished) return SAR_HASHOBJERR;
    return finishHash(hHash, *s, pHashData, pulHashLen);
  });
}

SKF_DEVAPI ULONG SKF_CloseHandle(HANDLE hHandle) {
  return guarded([&]() -> ULONG {
    // Only hash handles close here. Any other kind gives SAR_INVALIDHANDLEERR, as does a hash
    // handle already closed by retirement.
    return HandleTable::instance().close(hHandle, Kind::Hash) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

SKF_DEVAPI ULONG SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 ECCSIGNATUREBLOB* pSignature) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pbData || !pSignature) return SAR_INVALIDPARAMERR;
    // The input must already be a 32-byte digest, such as one from SKF_DigestInit with a public
    // key and ID.
    if (ulDataLen != 32) return SAR_INDATALENERR;
    // A recorded key of another type fails early. Passing true asks userKey for the signing key,
    // as bSignFlag does in the decrypt calls.
    if (c.rec->signKey.present() && c.rec->signKey.type != KeyType::Sm2) return SAR_KEYINFOTYPEERR;
    std::shared_ptr<OpenKey> k;
    rc = userKey(c, true, k);
    if (rc != SAR_OK) return rc;
    ECCSIGNATUREBLOB sig;
    // Zeroing keeps the upper 32 bytes of r and s zero, since the signer fills only the low
    // halves.
    std::memset(&sig, 0, sizeof sig);
    // take is handed sm2SignContext and yields a context. The context goes back through giveBack
    // only after a successful signature, and pSignature is written only then.
    PkeyCtxPtr ctx = k->take(sm2SignContext);
    if (!ctx || !sm2SignDigest(ctx.get(), pbData, ulDataLen, sig.r + 32, sig.s + 32)) return SAR_FAIL;
    k->giveBack(std::move(ctx));
    *pSignature = sig;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_ECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                               ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  return guarded([&]() { return eccVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

SKF_DEVAPI ULONG SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB* pECCPubKeyBlob, BYTE* pbData,
                                  ULONG ulDataLen, ECCSIGNATUREBLOB* pSignature) {
  return guarded([&]() { return eccVerify(hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature); });
}

SKF_DEVAPI ULONG SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen,
                                 BYTE* pbSignature, ULONG* pulSignLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pbData || !pulSignLen || ulDataLen == 0) return SAR_INVALIDPARAMERR;
    if (c.rec->signKey.present() && c.rec->signKey.type != KeyType::Rsa) return SAR_KEYINFOTYPEERR;
    SharedPkey k;
    rc = userKey(c, true, k);
    if (rc != SAR_OK) return rc;
    size_t modLen = rsaModulusBytes(k.get());
    // This leaves room for the 11 bytes of PKCS#1 v1.5 padding: a 2048-bit key (modLen 256) signs
    // at most 245 bytes. The check runs before the size query, so a query with too much data
    // fails.
    if (ulDataLen > modLen - 11) return SAR_INDATALENERR;
    // A null buffer is a size query answered with SAR_OK, and a short buffer gets
    // SAR_BUFFER_TOO_SMALL; both report modLen.
    if (!pbSignature || *pulSignLen < modLen) {
      ULONG need = static_cast<ULONG>(modLen);
      bool query = !pbSignature;
      *pulSignLen = need;
      return query ? SAR_OK : SAR_BUFFER_TOO_SMALL;
    }
    Bytes sig;
    if (!rsaSignRaw(k.get(), pbData, ulDataLen, sig)) return SAR_FAIL;
    return writeBytes(sig.data(), sig.size(), pbSignature, pulSignLen);
  });
}

SKF_DEVAPI ULONG SKF_ECCDecrypt(HCONTAINER hContainer, BOOL bSignFlag, ECCCIPHERBLOB* pCipherText,
                                BYTE* pbPlainText, ULONG* pulPlainTextLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pCipherText || !pulPlainTextLen) return SAR_INVALIDPARAMERR;
    const ECCCIPHERBLOB& cb = *pCipherText;
    if (cb.CipherLen == 0 || cb.CipherLen > kMaxCipherLen) return SAR_INDATALENERR;
    // A C1 point wider than 256 bits is reported as bad data, not as a bad parameter.
    if (!topHalfZero(cb.XCoordinate) || !topHalfZero(cb.YCoordinate)) return SAR_INDATAERR;
    // bSignFlag picks the signing or the encryption key record, and the type check applies only
    // when that record is present.
    const KeyRecord& kr = bSignFlag ? c.rec->signKey : c.rec->encKey;
    if (kr.present() && kr.type != KeyType::Sm2) return SAR_KEYINFOTYPEERR;
    SharedPkey k;
    rc = userKey(c, bSignFlag != FALSE, k);
    if (rc != SAR_OK) return rc;
    // The key is resolved before this point, so even a size query needs a usable key.
    if (!pbPlainText) {
      *pulPlainTextLen = cb.CipherLen;  // C2 is as long as the plaintext
      return SAR_OK;
    }
    if (*pulPlainTextLen < cb.CipherLen) {
      *pulPlainTextLen = cb.CipherLen;
      return SAR_BUFFER_TOO_SMALL;
    }
    SecureBytes pt;
    // Passes the low halves of C1, the stored hash and C2. Any failure is reported as
    // SAR_INDATAERR.
    if (!sm2Decrypt(k.get(), cb.XCoordinate + 32, cb.YCoordinate + 32, cb.HASH, cb.Cipher,
                    cb.CipherLen, pt))
      return SAR_INDATAERR;
    return writeBytes(pt.data(), pt.size(), pbPlainText, pulPlainTextLen);
  });
}

SKF_DEVAPI ULONG SKF_RSADecrypt(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbIn, ULONG ulInLen,
                                BYTE* pbOut, ULONG* pulOutLen) {
  return guarded([&]() -> ULONG {
    CntRef c;
    ULONG rc = resolveContainer(hContainer, c);
    if (rc != SAR_OK) return rc;
    if (!pbIn || !pulOutLen) return SAR_INVALIDPARAMERR;
    const KeyRecord& kr = bSignFlag ? c.rec->signKey : c.rec->encKey;
    if (kr.present() && kr.type != KeyType::Rsa) return SAR_KEYINFOTYPEERR;
    SharedPkey k;
    rc = userKey(c, bSignFlag != FALSE, k);
    if (rc != SAR_OK) return rc;
    size_t modLen = rsaModulusBytes(k.get());
    // The ciphertext must be exactly one modulus long, for example 256 bytes for a 2048-bit key.
    if (ulInLen != modLen) return SAR_INDATALENERR;
    if (!pbOut) {
      *pulOutLen = static_cast<ULONG>(modLen);  // an upper bound
      return SAR_OK;
    }
    // No buffer check comes first, because the plaintext length is known only after decryption.
    // Any rsaDecrypt failure becomes SAR_RSADECERR.
    SecureBytes pt;
    if (!rsaDecrypt(k.get(), pbIn, ulInLen, pt)) return SAR_RSADECERR;
    return writeBytes(pt.data(), pt.size(), pbOut, pulOutLen);
  });
}

}  // extern "C"
