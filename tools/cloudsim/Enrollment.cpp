// PKCS#10 checks and SM2 key envelopes (see Enrollment.h).
//
// ENVELOPEDKEYBLOB as built here (packed, ULONG = 32-bit little-endian):
//   ULONG Version = 1; ULONG ulSymmAlgID = 0x401 (SM4-ECB); ULONG ulBits = 256;
//   BYTE cbEncryptedPriKey[64]   SM4-ECB, no padding, of 32 zero bytes + d;
//   ECCPUBLICKEYBLOB PubKey      BitLen = 256, X[64], Y[64] (right-aligned);
//   ECCCIPHERBLOB ECCCipherBlob  X[64], Y[64], HASH[32], CipherLen = 16,
//                                Cipher[16]: the SM4 key, SM2-encrypted.
// The token decrypts ECCCipherBlob with its signing private key, then
// cbEncryptedPriKey with the SM4 key, and checks d against PubKey.
#include "Enrollment.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>

namespace cloudsim {
namespace {


// Appends v as four bytes, least significant first: 0x401 becomes 01 04 00 00, the ULONG form the
// envelope layout uses.
void putUlong(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xff));
}

// Appends bn as a big-endian number left-padded with zeros to width bytes, so a 32-byte coordinate
// fills the last 32 of 64 bytes. The vector grows by width even when the number does not fit, and
// in that case it returns false.
bool putBn(Bytes& out, const BIGNUM* bn, int width)
{
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(width));
    return BN_bn2binpad(bn, out.data() + at, width) == width;
}

// On success out owns the BIGNUM that EVP_PKEY_get_bn_param allocated; on failure out is left as
// it was.
bool bnParam(EVP_PKEY* key, const char* name, BnPtr& out)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return false;
    out.reset(bn);
    return true;
}

// Re-creates a public key as an "SM2" key so that EVP encryption and
// verification take the SM2 paths even when the key was decoded as EC.
PkeyPtr asSm2(EVP_PKEY* key)
{
    // The returned PkeyPtr releases one reference, so an extra one is taken to keep the caller's
    // key alive.
    if (EVP_PKEY_is_a(key, "SM2")) {
        EVP_PKEY_up_ref(key);
        return PkeyPtr(key);
    }
    // Holds the encoded public point; a point longer than the buffer makes the read fail and the
    // function return nullptr.
    unsigned char pub[200];
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len)) return nullptr;
    // The same public point, with the group named SM2.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>("SM2"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub, len), OSSL_PARAM_construct_end()};
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr));
    EVP_PKEY* out = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        return nullptr;
    return PkeyPtr(out);
}

// Frees each ASN1_TYPE in the sequence and then the stack itself.
void freeSeqAny(ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }

}  // namespace

// Checks run in order, and the first failure sets err and returns false; out may then already hold
// a request or key read by the earlier steps.
bool checkP10(const std::string& base64, CheckedRequest& out, std::string& err)
{
    Bytes der;
    if (base64.empty()) {
        err = "p10 is empty";
        return false;
    }
    if (!base64Decode(base64, der) || der.empty()) {
        err = "p10 is not Base64";
        return false;
    }
    const unsigned char* p = der.data();
    out.req.reset(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509_REQ advances p past what it parsed, so a p short of the end means trailing bytes:
    // 500 decoded bytes holding a 480-byte request are refused.
    if (!out.req || p != der.data() + der.size()) {
        // Clears the OpenSSL error queue so errors from a refused input are not left for later
        // callers.
        ERR_clear_error();
        err = "p10 is not one DER PKCS#10 request";
        return false;
    }
    out.publicKey.reset(X509_REQ_get_pubkey(out.req.get()));
    if (!out.publicKey) {
        ERR_clear_error();
        err = "p10 public key cannot be read";
        return false;
    }
    out.sm2 = isSm2Key(out.publicKey.get());
    if (out.sm2) {
        // SM2 verification hashes the signer's id, so the request gets the default id; set0 takes
        // ownership, hence release().
        OctetPtr id(ASN1_OCTET_STRING_new());
        if (!id || !ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(kSm2DefaultId.data()),
                                          static_cast<int>(kSm2DefaultId.size()))) {
            err = "out of memory";
            return false;
        }
        X509_REQ_set0_distinguishing_id(out.req.get(), id.release());
    } else if (!EVP_PKEY_is_a(out.publicKey.get(), "RSA") || EVP_PKEY_get_bits(out.publicKey.get()) < 1024) {
        err = "p10 key must be RSA (1024 bits or more) or SM2";
        return false;
    }
    // Only 1 counts as verified; 0 (bad signature) and negative values (error) are both refused,
    // and the queue is cleared either way.
    int v = X509_REQ_verify(out.req.get(), out.publicKey.get());
    ERR_clear_error();
    if (v != 1) {
        err = "p10 signature does not verify";
        return false;
    }
    return true;
}

Bytes sm2Envelope(EVP_PKEY* recipient, EVP_PKEY* encKey, std::string& err)
{
    // Random SM4 key that encrypts the private key and is itself SM2-encrypted for recipient.
    unsigned char sessionKey[16];
    if (RAND_bytes(sessionKey, sizeof sessionKey) != 1) {
        err = "no random bytes";
        return {};
    }
    BnPtr d, x, y;
    if (!bnParam(encKey, OSSL_PKEY_PARAM_PRIV_KEY, d) || !bnParam(encKey, OSSL_PKEY_PARAM_EC_PUB_X, x) ||
        !bnParam(encKey, OSSL_PKEY_PARAM_EC_PUB_Y, y)) {
        err = "cannot read the encryption key: " + opensslErrors();
        return {};
    }

    Bytes plainPriv;
    // 64-byte field with d right-aligned, so a 32-byte d is preceded by 32 zero bytes.
    putBn(plainPriv, d.get(), 64);
    // The 16 bytes beyond 64 leave room for a block from EncryptFinal, though with padding off
    // exactly 64 bytes, four SM4 blocks, are expected.
    Bytes encPriv(64 + 16);
    int n1 = 0, n2 = 0;
    CipherCtxPtr cctx(EVP_CIPHER_CTX_new());
    bool ok = cctx && EVP_EncryptInit_ex(cctx.get(), EVP_sm4_ecb(), nullptr, sessionKey, nullptr) &&
              EVP_CIPHER_CTX_set_padding(cctx.get(), 0) &&
              EVP_EncryptUpdate(cctx.get(), encPriv.data(), &n1, plainPriv.data(), 64) &&
              EVP_EncryptFinal_ex(cctx.get(), encPriv.data() + n1, &n2) && n1 + n2 == 64;
    // Wiped before ok is checked, so the plain key is cleared on both paths.
    OPENSSL_cleanse(plainPriv.data(), plainPriv.size());
    if (!ok) {
        err = "SM4 encryption failed: " + opensslErrors();
        return {};
    }

    PkeyPtr rcpt = asSm2(recipient);
    PkeyCtxPtr ectx(rcpt ? EVP_PKEY_CTX_new_from_pkey(nullptr, rcpt.get(), nullptr) : nullptr);
    size_t clen = 0;
    // The first call, with a null output, only reports the largest ciphertext size in clen; the
    // second call writes the ciphertext and sets clen to its real size, which then shrinks the
    // buffer.
    if (!ectx || EVP_PKEY_encrypt_init(ectx.get()) <= 0 ||
        EVP_PKEY_encrypt(ectx.get(), nullptr, &clen, sessionKey, sizeof sessionKey) <= 0) {
        err = "SM2 encryption failed: " + opensslErrors();
        return {};
    }
    Bytes cipherDer(clen);
    if (EVP_PKEY_encrypt(ectx.get(), cipherDer.data(), &clen, sessionKey, sizeof sessionKey) <= 0) {
        err = "SM2 encryption failed: " + opensslErrors();
        return {};
    }
    OPENSSL_cleanse(sessionKey, sizeof sessionKey);
    cipherDer.resize(clen);

    // OpenSSL writes SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING,
    // cipher OCTET STRING }; the blob wants the same parts in fixed fields.
    const unsigned char* p = cipherDer.data();
    Owned<ASN1_SEQUENCE_ANY, freeSeqAny> seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(clen)));
    // Exactly four parts are expected: C1 x, C1 y, the hash and the ciphertext.
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4) {
        err = "unexpected SM2 ciphertext form";
        return {};
    }
    ASN1_TYPE* cx = sk_ASN1_TYPE_value(seq.get(), 0);
    ASN1_TYPE* cy = sk_ASN1_TYPE_value(seq.get(), 1);
    ASN1_TYPE* ch = sk_ASN1_TYPE_value(seq.get(), 2);
    ASN1_TYPE* cc = sk_ASN1_TYPE_value(seq.get(), 3);
    // The fixed fields hold a 32-byte hash and 16 bytes of ciphertext, the size of the session
    // key, so parts of any other length cannot be placed.
    if (cx->type != V_ASN1_INTEGER || cy->type != V_ASN1_INTEGER || ch->type != V_ASN1_OCTET_STRING ||
        cc->type != V_ASN1_OCTET_STRING || ASN1_STRING_length(ch->value.octet_string) != 32 ||
        ASN1_STRING_length(cc->value.octet_string) != 16) {
        err = "unexpected SM2 ciphertext parts";
        return {};
    }
    BnPtr c1x(ASN1_INTEGER_to_BN(cx->value.integer, nullptr));
    BnPtr c1y(ASN1_INTEGER_to_BN(cy->value.integer, nullptr));

    // Fields are appended in layout order: 12 header bytes, 64 encrypted key, 4 BitLen, 128 public
    // key, 128 C1, 32 hash, 4 CipherLen, 16 cipher, 388 bytes in all.
    Bytes blob;
    putUlong(blob, 1);
    putUlong(blob, 0x401);
    putUlong(blob, 256);
    blob.insert(blob.end(), encPriv.begin(), encPriv.begin() + 64);
    // BitLen of PubKey.
    putUlong(blob, 256);
    // encKey's x and y come first, then C1; c1x and c1y are null-checked here because
    // ASN1_INTEGER_to_BN can fail.
    ok = putBn(blob, x.get(), 64) && putBn(blob, y.get(), 64) && c1x && c1y &&
         putBn(blob, c1x.get(), 64) && putBn(blob, c1y.get(), 64);
    if (!ok) {
        err = "cannot encode the envelope";
        return {};
    }
    const unsigned char* h = ASN1_STRING_get0_data(ch->value.octet_string);
    blob.insert(blob.end(), h, h + 32);
    putUlong(blob, 16);
    const unsigned char* c = ASN1_STRING_get0_data(cc->value.octet_string);
    blob.insert(blob.end(), c, c + 16);
    return blob;
}

}  // namespace cloudsim
