#include "crypto/Sm2MessageSigner.h"

#include <openssl/err.h>

#include <vector>

#include "core/OsslPtr.h"
#include "crypto/CCrypto.h"
#include "crypto/SM2m.h"
#include "crypto/TokenKeyBinding.h"

namespace sm2_messages {

namespace {

using Sm2mPtr = OsslPtr<SM2M, SM2M_free>;

// A detached message-signedData over message-data with one signer (SM3)
// whose key is the certificate's point bound to the token, and the signer's
// certificate and chain. The signer info holds its own reference to the key.
Sm2mPtr newSignedMessage(const TokenSigner& signer, SM2M_SIGNER_INFO** si)
{
    EvpPkeyPtr key = BindTokenSm2Key(signer.cert, signer.ops);
    Sm2mPtr m(SM2M_new());
    if (!key || !m || SM2M_set_type(m.get(), CCrypto::GetNid(zir_gm::kMsgSigned)) != 1 ||
        SM2M_content_new(m.get(), CCrypto::GetNid(zir_gm::kMsgData)) != 1)
        return nullptr;
    SM2M_ctrl(m.get(), SM2M_OP_SET_DETACHED_SIGNATURE, 1, nullptr);
    *si = SM2M_add_signature(m.get(), signer.cert, key.get(), EVP_sm3());
    if (!*si || SM2M_add_certificate(m.get(), signer.cert) != 1)
        return nullptr;
    for (X509* ca : signer.chain) {
        if (SM2M_add_certificate(m.get(), ca) != 1)
            return nullptr;
    }
    return m;
}

bool toDer(SM2M* m, ByteArray& out)
{
    BioPtr mem(BIO_new(BIO_s_mem()));
    if (!mem || i2d_SM2M_bio(mem.get(), m) != 1)
        return false;
    char* p = nullptr;
    long n = BIO_get_mem_data(mem.get(), &p);
    if (n <= 0)
        return false;
    out = ByteArray(reinterpret_cast<unsigned char*>(p), static_cast<unsigned long>(n));
    return true;
}

// The signed attributes of SignDigest: contentType is message-data by its
// OID (the NID OpenSSL gave it in this process), then the digest and the
// signing time.
bool addDigestAttributes(SM2M_SIGNER_INFO* si, const ByteArray& digest)
{
    ASN1_OBJECT* dataType = OBJ_nid2obj(CCrypto::GetNid(zir_gm::kMsgData));
    return dataType && SM2M_add_attrib_content_type(si, OBJ_dup(dataType)) == 1 &&
           SM2M_add1_attrib_digest(si, digest.data(), digest.length()) == 1 &&
           SM2M_add0_attrib_signing_time(si, nullptr) == 1;
}

} // namespace

Step SignData(const TokenSigner& signer, const ByteArray& data, ByteArray& der)
{
    SM2M_SIGNER_INFO* si = nullptr;
    Sm2mPtr m = newSignedMessage(signer, &si);
    if (!m)
        return Step::kBuild;
    BioPtr chain(SM2M_dataInit(m.get(), nullptr));
    if (!chain || (data.length() > 0 && BIO_write(chain.get(), data.data(), data.length()) != data.length()) ||
        BIO_flush(chain.get()) != 1 || SM2M_dataFinal(m.get(), chain.get()) != 1)
        return Step::kBuild;
    return toDer(m.get(), der) ? Step::kOk : Step::kBuild;
}

Step SignDigest(const TokenSigner& signer, const ByteArray& digest, ByteArray& der)
{
    SM2M_SIGNER_INFO* si = nullptr;
    Sm2mPtr m = newSignedMessage(signer, &si);
    if (!m || !addDigestAttributes(si, digest))
        return Step::kBuild;
    // The attributes are signed with SM3 over Z and the default id, on the
    // token (the bound key's method).
    if (SM2M_SIGNER_INFO_sign(si) != 1)
        return Step::kSign;
    return toDer(m.get(), der) ? Step::kOk : Step::kBuild;
}

Verdict Verify(const ByteArray& data, const ByteArray& message)
{
    Sm2mPtr m(d2i_SM2M_strict(message.data(), message.length()));
    if (!m)
        return Verdict::kBadMessage;
    BioPtr content(BIO_new_mem_buf(data.data(), data.length()));
    BioPtr chain(content ? SM2M_dataInit(m.get(), content.get()) : nullptr);
    if (!chain)
        return Verdict::kBadMessage;
    content.release(); // owned by the chain now
    std::vector<unsigned char> buf(4096);
    while (BIO_read(chain.get(), buf.data(), static_cast<int>(buf.size())) > 0) {
    }
    STACK_OF(SM2M_SIGNER_INFO)* signers = SM2M_get_signer_info(m.get());
    // A message without signers proves nothing.
    if (sk_SM2M_SIGNER_INFO_num(signers) <= 0)
        return Verdict::kNotVerified;
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(signers); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(signers, i);
        X509* cert = SM2M_cert_from_signer_info(m.get(), si);
        if (!cert || SM2M_signatureVerify(chain.get(), m.get(), si, cert) != 1)
            return Verdict::kNotVerified;
    }
    return Verdict::kVerified;
}

} // namespace sm2_messages
