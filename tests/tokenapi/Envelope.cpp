/*
 * Builds an enveloped key blob for an SM2 encryption key pair, using OpenSSL alone.
 * MakeEnvelopedKeyBlob draws a random 16-byte session key and SM4-ECB-encrypts the zero-padded
 * private key under it. It copies the public point into the header and, through sm2Encrypt,
 * SM2-encrypts the session key to the token's signing key. sm2Encrypt takes OpenSSL's DER
 * ciphertext apart into the x, y, hash and ciphertext fields of the blob. Both secrets are wiped
 * from the stack on success and failure alike, and any failed step yields an empty string.
 */
#include "Envelope.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/skf/SkfTypes.h"

namespace {

// Writes the named big-number parameter big-endian into exactly 32 bytes, left-padded with zeros.
// A value that needs more than 32 bytes makes BN_bn2binpad return -1, so the result is false. The
// number is cleared on free because it may be the private key.
bool bnParam(EVP_PKEY* key, const char* name, unsigned char* out32)
{
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn))
        return false;
    bool ok = BN_bn2binpad(bn, out32, 32) == 32;
    BN_clear_free(bn);
    return ok;
}

// Padding is off, so length must be a multiple of the 16-byte block. The n + m check rejects any
// output that is not exactly length bytes. For example, 64 input bytes come out as 64 bytes from
// four blocks.
bool sm4Ecb(const unsigned char* key, const unsigned char* in, int length, unsigned char* out)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int n = 0, m = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_EncryptUpdate(ctx.get(), out, &n, in, length) == 1 && EVP_EncryptFinal_ex(ctx.get(), out + n, &m) == 1 &&
           n + m == length;
}

// SM2 encryption in the DER form SEQUENCE {x, y, hash, ciphertext}, taken apart
// into the fields of an ECCCIPHERBLOB.
bool sm2Encrypt(EVP_PKEY* to, const unsigned char* in, size_t length, ECCCIPHERBLOB& blob, std::vector<unsigned char>& c2)
{
    // The first encrypt call, with a null buffer, only asks for the size. The second fills der and
    // sets outLength to the real length, which may be less than the first answer; the parse uses
    // that real length.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(to, nullptr), EVP_PKEY_CTX_free);
    size_t outLength = 0;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, in, length) != 1)
        return false;
    std::vector<unsigned char> der(outLength);
    if (EVP_PKEY_encrypt(ctx.get(), der.data(), &outLength, in, length) != 1)
        return false;
    const unsigned char* p = der.data();
    std::unique_ptr<ASN1_SEQUENCE_ANY, void (*)(ASN1_SEQUENCE_ANY*)> seq(
        d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(outLength)),
        [](ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); });
    // Exactly four elements are required, in the order x, y, hash, ciphertext. The hash must be 32
    // bytes because HASH receives a fixed 32-byte copy below.
    if (!seq || sk_ASN1_TYPE_num(seq.get()) != 4)
        return false;
    ASN1_TYPE* x = sk_ASN1_TYPE_value(seq.get(), 0);
    ASN1_TYPE* y = sk_ASN1_TYPE_value(seq.get(), 1);
    ASN1_TYPE* hash = sk_ASN1_TYPE_value(seq.get(), 2);
    ASN1_TYPE* ct = sk_ASN1_TYPE_value(seq.get(), 3);
    if (x->type != V_ASN1_INTEGER || y->type != V_ASN1_INTEGER || hash->type != V_ASN1_OCTET_STRING ||
        ct->type != V_ASN1_OCTET_STRING || ASN1_STRING_length(hash->value.octet_string) != 32)
        return false;
    // Each coordinate is written starting 32 bytes into its field (field + 32). The bytes before
    // it keep the zeros from the value-initialised header. A coordinate longer than 32 bytes fails
    // the pad and ends the call.
    for (auto [field, value] : {std::make_pair(blob.XCoordinate, x), std::make_pair(blob.YCoordinate, y)}) {
        BIGNUM* bn = ASN1_INTEGER_to_BN(value->value.integer, nullptr);
        bool ok = bn && BN_bn2binpad(bn, field + 32, 32) == 32;
        BN_free(bn);
        if (!ok)
            return false;
    }
    std::memcpy(blob.HASH, ASN1_STRING_get0_data(hash->value.octet_string), 32);
    const unsigned char* c = ASN1_STRING_get0_data(ct->value.octet_string);
    c2.assign(c, c + ASN1_STRING_length(ct->value.octet_string));
    // CipherLen records the ciphertext length. The caller then requires it to equal the 16-byte
    // session key.
    blob.CipherLen = static_cast<ULONG>(c2.size());
    return true;
}

} // namespace

std::string MakeEnvelopedKeyBlob(EVP_PKEY* tokenSignPublicKey, EVP_PKEY* encryptionKey)
{
    // plain is 64 bytes: 32 zero bytes, then the 32-byte private key. These four SM4 blocks become
    // the encrypted private key.
    unsigned char plain[64] = {0}, session[16];
    if (!bnParam(encryptionKey, OSSL_PKEY_PARAM_PRIV_KEY, plain + 32) || RAND_bytes(session, sizeof session) != 1)
        return {};
    // Sized as the header less its final byte, plus 16 bytes for the session key's ciphertext, all
    // zero to begin with.
    std::vector<unsigned char> bytes(sizeof(ENVELOPEDKEYBLOB) - 1 + sizeof session, 0);
    ENVELOPEDKEYBLOB header{};
    header.Version = 1;
    header.ulSymmAlgID = SGD_SM4_ECB;
    header.ulBits = 256;
    header.PubKey.BitLen = 256;
    std::vector<unsigned char> c2;
    bool ok = sm4Ecb(session, plain, sizeof plain, header.cbEncryptedPriKey) &&
              bnParam(encryptionKey, OSSL_PKEY_PARAM_EC_PUB_X, header.PubKey.XCoordinate + 32) &&
              bnParam(encryptionKey, OSSL_PKEY_PARAM_EC_PUB_Y, header.PubKey.YCoordinate + 32) &&
              sm2Encrypt(tokenSignPublicKey, session, sizeof session, header.ECCCipherBlob, c2) &&
              c2.size() == sizeof session;
    // Wiped before the ok check, so the private key and session key are cleared on every path.
    OPENSSL_cleanse(plain, sizeof plain);
    OPENSSL_cleanse(session, sizeof session);
    if (!ok)
        return {};
    std::memcpy(bytes.data(), &header, sizeof(ENVELOPEDKEYBLOB) - 1);
    // Written after the header copy, so the ciphertext is what ends up at the offset of the nested
    // blob's Cipher member.
    std::memcpy(bytes.data() + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher), c2.data(),
                c2.size());
    return std::string(bytes.begin(), bytes.end());
}
