// Processing of SM2 messages: the BIO chain content is written or read
// through, completion with digests and signatures, signer verification and
// recipient key decryption. SM2 signers sign e = SM3(Z || attributes) with the
// GM/T 0009 default signer id, so the output verifies with any standard SM2
// verifier.
#include "crypto/SM2m.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "core/OsslPtr.h"
#include "core/utils.h"
#include "crypto/CCrypto.h"

namespace {

int TypeId(const SM2M* m) { return SM2M_type_id(m); }

bool IsSm2Key(const EVP_PKEY* pkey)
{
    return pkey && (EVP_PKEY_get_id(pkey) == EVP_PKEY_SM2 || EVP_PKEY_is_a(pkey, "SM2"));
}

const EVP_MD* DigestOf(const X509_ALGOR* alg)
{
    return alg ? EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(alg->algorithm))) : nullptr;
}

// The algorithm identifier written for a content cipher: SM4-CBC keeps the
// GM "SM4" object that peers expect; any other cipher is named by its own OID.
int CipherObjectNid(const EVP_CIPHER* cipher)
{
    if (EVP_CIPHER_get_type(cipher) == NID_sm4_cbc)
        return CCrypto::GetNid(zir_gm::kSm4);
    return EVP_CIPHER_get_type(cipher);
}

const EVP_CIPHER* CipherOfObject(const ASN1_OBJECT* obj)
{
    const int nid = OBJ_obj2nid(obj);
    if (nid != NID_undef && nid == CCrypto::GetNid(zir_gm::kSm4))
        return EVP_sm4_cbc();
    return EVP_get_cipherbynid(nid);
}

SM2M_ENC_CONTENT* EncContentOf(SM2M* m)
{
    switch (TypeId(m)) {
    case zir_gm::kMsgEnveloped:
        return m->d.enveloped ? m->d.enveloped->enc_data : nullptr;
    case zir_gm::kMsgSignedAndEnveloped:
        return m->d.signed_and_enveloped ? m->d.signed_and_enveloped->enc_data : nullptr;
    default:
        return nullptr;
    }
}

STACK_OF(SM2M_RECIP_INFO) * RecipientsOf(SM2M* m)
{
    switch (TypeId(m)) {
    case zir_gm::kMsgEnveloped:
        return m->d.enveloped->recipientinfo;
    case zir_gm::kMsgSignedAndEnveloped:
        return m->d.signed_and_enveloped->recipientinfo;
    default:
        return nullptr;
    }
}

bool IsDetached(SM2M* m)
{
    if (TypeId(m) != zir_gm::kMsgSigned || !m->d.sign)
        return false;
    const SM2M* inner = m->d.sign->contents;
    return m->detached || !inner || !inner->d.ptr;
}

// Encrypts the content key for one recipient with the certificate's key.
bool EncryptKeyFor(SM2M_RECIP_INFO* ri, const unsigned char* key, size_t keylen)
{
    EVP_PKEY* pub = ri && ri->cert ? X509_get0_pubkey(ri->cert) : nullptr;
    if (!pub)
        return false;
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(pub, nullptr));
    size_t outlen = 0;
    if (!pctx || EVP_PKEY_encrypt_init(pctx.get()) <= 0 ||
        EVP_PKEY_encrypt(pctx.get(), nullptr, &outlen, key, keylen) <= 0)
        return false;
    std::vector<unsigned char> out(outlen);
    if (EVP_PKEY_encrypt(pctx.get(), out.data(), &outlen, key, keylen) <= 0)
        return false;
    return ASN1_STRING_set(ri->enc_key, out.data(), static_cast<int>(outlen)) == 1;
}

// The chain's end over the message's own content: a read-only view of its
// bytes, or an empty memory BIO that reads as end-of-data.
BIO* ContentBio(ASN1_OCTET_STRING* os)
{
    if (os && os->length > 0)
        return BIO_new_mem_buf(os->data, os->length);
    BIO* b = BIO_new(BIO_s_mem());
    if (b)
        BIO_set_mem_eof_return(b, 0);
    return b;
}

BIO* MakeTerminalBio(SM2M* m, ASN1_OCTET_STRING* os)
{
    if (IsDetached(m))
        return BIO_new(BIO_s_null());
    return ContentBio(os);
}

// Appends `next` to the chain (or starts it).
void Chain(BioPtr& out, BIO* next)
{
    if (!out)
        out.reset(next);
    else
        BIO_push(out.get(), next);
}

// Appends a digest BIO for the algorithm; the chain stays owned by `out`
// whether or not that succeeds.
bool ChainDigest(BioPtr& out, X509_ALGOR* alg)
{
    BIO* chain = out.release();
    BIO* r = SM2M_bio_add_digest(&chain, alg);
    out.reset(chain);
    return r != nullptr;
}

bool ChainDigests(BioPtr& out, STACK_OF(X509_ALGOR) * algs)
{
    for (int i = 0; i < sk_X509_ALGOR_num(algs); ++i) {
        if (!ChainDigest(out, sk_X509_ALGOR_value(algs, i)))
            return false;
    }
    return true;
}

// A copy of the chain's running digest for `nid`, so finishing it leaves the
// chain's own state for the other signers; null when there is none.
EvpMdCtxPtr DigestStateCopy(BIO* bio, int nid)
{
    EVP_MD_CTX* mdc = nullptr;
    if (!SM2M_find_digest(&mdc, bio, nid))
        return nullptr;
    EvpMdCtxPtr copy(EVP_MD_CTX_new());
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), mdc))
        return nullptr;
    return copy;
}

// The final value of the chain's digest for `nid`, the chain left as it is.
bool FinalDigestOf(BIO* bio, int nid, unsigned char* md, unsigned int* mdlen)
{
    EvpMdCtxPtr copy = DigestStateCopy(bio, nid);
    return copy && EVP_DigestFinal_ex(copy.get(), md, mdlen);
}

// Signs the signer's attributes. Adds what a signature needs: signing time,
// content type (SM2 signers) and the message digest from the chain.
bool SignWithAttributes(SM2M_SIGNER_INFO* si, EVP_MD_CTX* digestState)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (!SM2M_get_signed_attribute(si, NID_pkcs9_signingTime) &&
        !SM2M_add0_attrib_signing_time(si, nullptr))
        return false;
    if (!SM2M_get_signed_attribute(si, NID_pkcs9_contentType) &&
        !SM2M_add_attrib_content_type(si, nullptr))
        return false;
    if (!EVP_DigestFinal_ex(digestState, md, &mdlen) || !SM2M_add1_attrib_digest(si, md, mdlen))
        return false;
    return SM2M_SIGNER_INFO_sign(si) == 1;
}

// Contexts for a digest-sign or digest-verify with the key; SM2 keys get the
// default signer id. mctx only borrows pctx, so callers declare pctx first
// (it is then destroyed last).
bool DigestContextsFor(EVP_PKEY* pkey, EvpPkeyCtxPtr& pctx, EvpMdCtxPtr& mctx)
{
    pctx.reset(EVP_PKEY_CTX_new(pkey, nullptr));
    mctx.reset(EVP_MD_CTX_new());
    if (!pctx || !mctx)
        return false;
    if (IsSm2Key(pkey) &&
        EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId, kSm2DefaultIdLen) <= 0)
        return false;
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
    return true;
}

// Digest-verify of DER bytes with the key; SM2 keys get the default id.
int VerifyBytes(EVP_PKEY* pkey, const EVP_MD* md, const unsigned char* tbs, size_t tbslen,
                const ASN1_OCTET_STRING* sig)
{
    EvpPkeyCtxPtr pctx;
    EvpMdCtxPtr mctx;
    if (!sig || !DigestContextsFor(pkey, pctx, mctx))
        return 0;
    if (EVP_DigestVerifyInit(mctx.get(), nullptr, md, nullptr, pkey) != 1)
        return 0;
    const int ok = EVP_DigestVerify(mctx.get(), sig->data, static_cast<size_t>(sig->length), tbs,
                                    tbslen);
    ERR_clear_error();
    return ok == 1 ? 1 : -1;
}

// Plain verification of a signature over a digest (signers without
// attributes).
int VerifyDigest(EVP_PKEY* pkey, const EVP_MD* md, const unsigned char* dgst, size_t dlen,
                 const ASN1_OCTET_STRING* sig)
{
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!pctx || !sig || EVP_PKEY_verify_init(pctx.get()) <= 0)
        return 0;
    if (!IsSm2Key(pkey) && md && EVP_PKEY_CTX_set_signature_md(pctx.get(), md) <= 0)
        return 0;
    const int ok = EVP_PKEY_verify(pctx.get(), sig->data, static_cast<size_t>(sig->length), dgst,
                                   dlen);
    ERR_clear_error();
    return ok == 1 ? 1 : -1;
}

int VerifyAttributes(SM2M_SIGNER_INFO* si, EVP_PKEY* pkey, const EVP_MD* md)
{
    unsigned char* abuf = nullptr;
    const int alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &abuf,
                                   ASN1_ITEM_rptr(SM2M_ATTR_VERIFY));
    OsslBytesPtr hold(abuf);
    if (alen <= 0)
        return 0;
    return VerifyBytes(pkey, md, abuf, static_cast<size_t>(alen), si->enc_digest);
}

// The parts of a message its content passes through: digests (of the
// signers, or the single one of a key-exchange message), the encrypted
// content with its recipients, and the octet string that holds the content.
struct ContentParts {
    STACK_OF(X509_ALGOR)* mdAlgs = nullptr;
    X509_ALGOR* single = nullptr;
    SM2M_ENC_CONTENT* enc = nullptr;
    STACK_OF(SM2M_RECIP_INFO)* recipients = nullptr;
    ASN1_OCTET_STRING* os = nullptr;
};

// What a message of each type writes its content through (dataInit).
bool PartsForWriting(SM2M* m, ContentParts& p)
{
    switch (TypeId(m)) {
    case zir_gm::kMsgSigned:
        p.mdAlgs = m->d.sign->md_algs;
        p.os = SM2M_get_octet_string(m->d.sign->contents);
        break;
    case zir_gm::kMsgSignedAndEnveloped:
        p.mdAlgs = m->d.signed_and_enveloped->md_algs;
        p.recipients = m->d.signed_and_enveloped->recipientinfo;
        p.enc = m->d.signed_and_enveloped->enc_data;
        break;
    case zir_gm::kMsgEnveloped:
        p.recipients = m->d.enveloped->recipientinfo;
        p.enc = m->d.enveloped->enc_data;
        break;
    case zir_gm::kMsgKeyExchange:
        p.single = m->d.digest->md;
        p.os = SM2M_get_octet_string(m->d.digest->contents);
        break;
    case zir_gm::kMsgData:
        break;
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return false;
    }
    if (p.enc && !p.enc->cipher) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_CIPHER_NOT_INITIALIZED);
        return false;
    }
    return true;
}

// A cipher BIO encrypting with a fresh random key and IV; the algorithm and
// its parameters are written into enc, and the key, encrypted for every
// recipient, into their recipient infos. The key is wiped before returning.
BIO* NewEncryptingBio(SM2M_ENC_CONTENT* enc, STACK_OF(SM2M_RECIP_INFO) * recipients)
{
    const EVP_CIPHER* cipher = enc->cipher;
    BioPtr cbio(BIO_new(BIO_f_cipher()));
    EVP_CIPHER_CTX* cctx = nullptr;
    if (!cbio || BIO_get_cipher_ctx(cbio.get(), &cctx) <= 0 || !cctx)
        return nullptr;
    const int keylen = EVP_CIPHER_get_key_length(cipher);
    const int ivlen = EVP_CIPHER_get_iv_length(cipher);
    if (keylen <= 0 || keylen > EVP_MAX_KEY_LENGTH || ivlen < 0 || ivlen > EVP_MAX_IV_LENGTH)
        return nullptr;
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
    bool ok = (ivlen == 0 || RAND_bytes(iv, ivlen) == 1) &&
              EVP_CipherInit_ex(cctx, cipher, nullptr, nullptr, nullptr, 1) == 1 &&
              EVP_CIPHER_CTX_rand_key(cctx, key) == 1 &&
              EVP_CipherInit_ex(cctx, nullptr, nullptr, key, ivlen > 0 ? iv : nullptr, 1) == 1;
    if (ok) {
        X509_ALGOR* alg = enc->algorithm;
        ASN1_OBJECT_free(alg->algorithm);
        alg->algorithm = OBJ_nid2obj(CipherObjectNid(cipher));
        if (ivlen > 0) {
            ASN1_TYPE_free(alg->parameter);
            alg->parameter = ASN1_TYPE_new();
            ok = alg->parameter && EVP_CIPHER_param_to_asn1(cctx, alg->parameter) > 0;
        }
    }
    for (int i = 0; ok && i < sk_SM2M_RECIP_INFO_num(recipients); ++i)
        ok = EncryptKeyFor(sk_SM2M_RECIP_INFO_value(recipients, i), key, static_cast<size_t>(keylen));
    OPENSSL_cleanse(key, sizeof key);
    return ok ? cbio.release() : nullptr;
}

// Where dataFinal puts the content, and which signers sign it. A
// key-exchange message gets its digest here; a detached signed message
// loses its inner content.
bool OutputOf(SM2M* m, BIO* bio, STACK_OF(SM2M_SIGNER_INFO) * &signers, ASN1_OCTET_STRING*& os)
{
    const int type = TypeId(m);
    switch (type) {
    case zir_gm::kMsgData:
        os = m->d.data;
        return true;
    case zir_gm::kMsgSignedAndEnveloped:
    case zir_gm::kMsgEnveloped: {
        SM2M_ENC_CONTENT* enc = EncContentOf(m);
        if (!enc->enc_data && !(enc->enc_data = ASN1_OCTET_STRING_new()))
            return false;
        os = enc->enc_data;
        if (type == zir_gm::kMsgSignedAndEnveloped)
            signers = m->d.signed_and_enveloped->signer_info;
        return true;
    }
    case zir_gm::kMsgSigned: {
        signers = m->d.sign->signer_info;
        SM2M* inner = m->d.sign->contents;
        os = SM2M_get_octet_string(inner);
        if (m->detached && inner && TypeId(inner) == zir_gm::kMsgData) {
            ASN1_OCTET_STRING_free(inner->d.data);
            inner->d.data = nullptr;
            os = nullptr;
        }
        return true;
    }
    case zir_gm::kMsgKeyExchange: {
        os = SM2M_get_octet_string(m->d.digest->contents);
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int mdlen = 0;
        return FinalDigestOf(bio, OBJ_obj2nid(m->d.digest->md->algorithm), md, &mdlen) &&
               ASN1_OCTET_STRING_set(m->d.digest->digest, md, static_cast<int>(mdlen));
    }
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return false;
    }
}

// Every signer with a key signs the content digest the chain computed.
bool SignAll(STACK_OF(SM2M_SIGNER_INFO) * signers, BIO* bio)
{
    for (int i = 0; i < sk_SM2M_SIGNER_INFO_num(signers); ++i) {
        SM2M_SIGNER_INFO* si = sk_SM2M_SIGNER_INFO_value(signers, i);
        if (!si->pkey)
            continue;
        EvpMdCtxPtr tmp = DigestStateCopy(bio, OBJ_obj2nid(si->digest_alg->algorithm));
        if (!tmp)
            return false;
        if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0 || IsSm2Key(si->pkey)) {
            // An SM2 signature must cover Z, which a bare content digest
            // cannot; SM2 signers therefore always sign attributes.
            if (!SignWithAttributes(si, tmp.get()))
                return false;
            continue;
        }
        std::vector<unsigned char> sig(static_cast<size_t>(EVP_PKEY_get_size(si->pkey)));
        unsigned int siglen = 0;
        if (sig.empty() || !EVP_SignFinal(tmp.get(), sig.data(), &siglen, si->pkey) ||
            !ASN1_STRING_set(si->enc_digest, sig.data(), static_cast<int>(siglen)))
            return false;
    }
    return true;
}

// The content written through the chain into os (unless os is streamed).
bool StoreContent(ASN1_OCTET_STRING* os, BIO* bio)
{
    if (os->flags & ASN1_STRING_FLAG_NDEF)
        return true;
    BIO* mem = BIO_find_type(bio, BIO_TYPE_MEM);
    if (!mem) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_MEM_BIO);
        return false;
    }
    char* cont = nullptr;
    const long contlen = BIO_get_mem_data(mem, &cont);
    return contlen >= 0 && contlen <= INT32_MAX &&
           ASN1_OCTET_STRING_set(os, reinterpret_cast<unsigned char*>(cont), static_cast<int>(contlen));
}

// What a message of each type reads its content through (dataDecode), and
// the content cipher of an encrypted one. Content must come from the
// message or from the caller.
bool PartsForReading(SM2M* m, bool contentGiven, ContentParts& p, const EVP_CIPHER*& cipher)
{
    bool needsContent = false;
    switch (TypeId(m)) {
    case zir_gm::kMsgSigned:
        p.mdAlgs = m->d.sign->md_algs;
        p.os = SM2M_get_octet_string(m->d.sign->contents);
        needsContent = true;
        break;
    case zir_gm::kMsgSignedAndEnveloped:
        p.mdAlgs = m->d.signed_and_enveloped->md_algs;
        p.enc = m->d.signed_and_enveloped->enc_data;
        break;
    case zir_gm::kMsgEnveloped:
        p.enc = m->d.enveloped->enc_data;
        break;
    default:
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CONTENT_TYPE);
        return false;
    }
    if (p.enc) {
        p.os = p.enc->enc_data;
        cipher = p.enc->algorithm ? CipherOfObject(p.enc->algorithm->algorithm) : nullptr;
        if (!cipher) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNSUPPORTED_CIPHER_TYPE);
            return false;
        }
        needsContent = true;
    }
    if (needsContent && !p.os && !contentGiven) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return false;
    }
    return true;
}

// A content key decrypted for a recipient; wiped and freed with the object.
struct ContentKey {
    unsigned char* bytes = nullptr;
    int length = 0;
    ContentKey() = default;
    ContentKey(const ContentKey&) = delete;
    ContentKey& operator=(const ContentKey&) = delete;
    ~ContentKey() { OPENSSL_clear_free(bytes, static_cast<size_t>(length > 0 ? length : 0)); }
};

// Decrypts the content key with pkey: for the recipient that names cert, or
// without cert for any recipient it opens. The key is integrity-protected by
// SM2 encryption, so a failed decryption is reported instead of decrypting
// with a random key.
bool DecryptContentKey(STACK_OF(SM2M_RECIP_INFO) * recipients, EVP_PKEY* pkey, X509* cert, ContentKey& key)
{
    bool have = false;
    for (int i = 0; i < sk_SM2M_RECIP_INFO_num(recipients); ++i) {
        SM2M_RECIP_INFO* ri = sk_SM2M_RECIP_INFO_value(recipients, i);
        if (cert) {
            const SM2M_ISSUER_AND_SERIAL* ias = ri->issuer_and_serial;
            if (X509_NAME_cmp(ias->issuer, X509_get_issuer_name(cert)) != 0 ||
                ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(cert)) != 0)
                continue;
        }
        const int r = sm2m_decrypt_rinfo(&key.bytes, &key.length, ri, pkey);
        if (r < 0)
            return false;
        if (r > 0)
            have = true;
        if (cert)
            break;
    }
    if (!have)
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_RECIPIENT_MATCHES_CERTIFICATE);
    return have;
}

// A cipher BIO decrypting with key and the parameters written in enc.
BIO* NewDecryptingBio(const EVP_CIPHER* cipher, SM2M_ENC_CONTENT* enc, const ContentKey& key)
{
    BioPtr cbio(BIO_new(BIO_f_cipher()));
    EVP_CIPHER_CTX* cctx = nullptr;
    bool ok = cbio && BIO_get_cipher_ctx(cbio.get(), &cctx) > 0 && cctx &&
              EVP_CipherInit_ex(cctx, cipher, nullptr, nullptr, nullptr, 0) == 1 &&
              EVP_CIPHER_asn1_to_param(cctx, enc->algorithm->parameter) > 0;
    if (ok && key.length != EVP_CIPHER_CTX_get_key_length(cctx))
        ok = EVP_CIPHER_CTX_set_key_length(cctx, key.length) == 1;
    ok = ok && EVP_CipherInit_ex(cctx, nullptr, nullptr, key.bytes, nullptr, 0) == 1;
    return ok ? cbio.release() : nullptr;
}

} // namespace

extern "C" {

BIO* SM2M_dataInit(SM2M* m, BIO* bio)
{
    if (!m || !m->d.ptr) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return nullptr;
    }
    m->state = 0;
    ContentParts parts;
    if (!PartsForWriting(m, parts))
        return nullptr;
    // Digests first, then the cipher, then where the bytes end up.
    BioPtr out;
    if (!ChainDigests(out, parts.mdAlgs) || (parts.single && !ChainDigest(out, parts.single)))
        return nullptr;
    if (parts.enc) {
        BIO* cipher = NewEncryptingBio(parts.enc, parts.recipients);
        if (!cipher)
            return nullptr;
        Chain(out, cipher);
    }
    BIO* terminal = bio ? bio : MakeTerminalBio(m, parts.os);
    if (!terminal)
        return nullptr;
    Chain(out, terminal);
    return out.release();
}

int SM2M_dataFinal(SM2M* m, BIO* bio)
{
    if (!m || !m->d.ptr || !bio) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return 0;
    }
    const int type = TypeId(m);
    STACK_OF(SM2M_SIGNER_INFO)* signers = nullptr;
    ASN1_OCTET_STRING* os = nullptr;
    if (!OutputOf(m, bio, signers, os) || !SignAll(signers, bio))
        return 0;
    if (type == zir_gm::kMsgSigned && IsDetached(m))
        return 1;
    if (type == zir_gm::kMsgKeyExchange && !os)
        return 1;
    return os && StoreContent(os, bio) ? 1 : 0;
}

int SM2M_SIGNER_INFO_sign(SM2M_SIGNER_INFO* si)
{
    if (!si || !si->pkey || !si->digest_alg)
        return 0;
    const EVP_MD* md = DigestOf(si->digest_alg);
    if (!md) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
        return 0;
    }
    EvpPkeyCtxPtr pctx;
    EvpMdCtxPtr mctx;
    if (!DigestContextsFor(si->pkey, pctx, mctx))
        return 0;
    if (EVP_DigestSignInit(mctx.get(), nullptr, md, nullptr, si->pkey) != 1)
        return 0;
    unsigned char* abuf = nullptr;
    const int alen = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &abuf,
                                   ASN1_ITEM_rptr(SM2M_ATTR_SIGN));
    OsslBytesPtr hold(abuf);
    size_t siglen = 0;
    if (alen <= 0 || EVP_DigestSignUpdate(mctx.get(), abuf, static_cast<size_t>(alen)) != 1 ||
        EVP_DigestSignFinal(mctx.get(), nullptr, &siglen) != 1)
        return 0;
    std::vector<unsigned char> sig(siglen);
    if (EVP_DigestSignFinal(mctx.get(), sig.data(), &siglen) != 1)
        return 0;
    return ASN1_STRING_set(si->enc_digest, sig.data(), static_cast<int>(siglen));
}

int SM2M_signatureVerify(BIO* bio, SM2M* m, SM2M_SIGNER_INFO* si, X509* x509)
{
    const int type = TypeId(m);
    if ((type != zir_gm::kMsgSigned && type != zir_gm::kMsgSignedAndEnveloped) || !si || !bio) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_PKCS7_TYPE);
        return 0;
    }
    EVP_PKEY* pkey = x509 ? X509_get0_pubkey(x509) : nullptr;
    if (!pkey)
        return -1;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    if (!FinalDigestOf(bio, OBJ_obj2nid(si->digest_alg->algorithm), md, &mdlen))
        return 0;
    const EVP_MD* digest = DigestOf(si->digest_alg);
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
        ASN1_OCTET_STRING* want = SM2M_digest_from_attributes(si->auth_attr);
        if (!want)
            return 0;
        if (static_cast<unsigned int>(want->length) != mdlen ||
            std::memcmp(want->data, md, mdlen) != 0)
            return -1;
        return VerifyAttributes(si, pkey, digest);
    }
    return VerifyDigest(pkey, digest, md, mdlen, si->enc_digest);
}

int SM2M_signatureVerify_Digest(const unsigned char* digest, int digest_len, SM2M* m,
                                SM2M_SIGNER_INFO* si, X509* x509)
{
    const int type = TypeId(m);
    if ((type != zir_gm::kMsgSigned && type != zir_gm::kMsgSignedAndEnveloped) || !si ||
        !digest || digest_len <= 0) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_PKCS7_TYPE);
        return 0;
    }
    EVP_PKEY* pkey = x509 ? X509_get0_pubkey(x509) : nullptr;
    if (!pkey)
        return -1;
    if (sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
        ASN1_OCTET_STRING* want = SM2M_digest_from_attributes(si->auth_attr);
        if (!want || want->length != digest_len ||
            std::memcmp(want->data, digest, static_cast<size_t>(digest_len)) != 0)
            return -1;
        return VerifyAttributes(si, pkey, EVP_sm3());
    }
    return VerifyDigest(pkey, EVP_sm3(), digest, static_cast<size_t>(digest_len),
                        si->enc_digest);
}

int SM2M_dataVerify(X509_STORE* store, X509_STORE_CTX* ctx, BIO* bio, SM2M* m,
                    SM2M_SIGNER_INFO* si)
{
    if (!store || !ctx || TypeId(m) != zir_gm::kMsgSigned)
        return 0;
    X509* x509 = SM2M_cert_from_signer_info(m, si);
    if (!x509) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNABLE_TO_FIND_CERTIFICATE);
        return 0;
    }
    if (!X509_STORE_CTX_init(ctx, store, x509, m->d.sign->cert))
        return 0;
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SMIME_SIGN);
    const int chain = X509_verify_cert(ctx);
    X509_STORE_CTX_cleanup(ctx);
    if (chain <= 0)
        return 0;
    return SM2M_signatureVerify(bio, m, si, x509) == 1 ? 1 : 0;
}

int sm2m_decrypt_rinfo(unsigned char** pek, int* peklen, SM2M_RECIP_INFO* ri, EVP_PKEY* pkey)
{
    if (!pek || !peklen || !ri || !pkey || !ri->enc_key)
        return -1;
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new(pkey, nullptr));
    if (!pctx || EVP_PKEY_decrypt_init(pctx.get()) <= 0)
        return -1;
    size_t len = 0;
    if (EVP_PKEY_decrypt(pctx.get(), nullptr, &len, ri->enc_key->data,
                         static_cast<size_t>(ri->enc_key->length)) <= 0 ||
        len == 0) {
        ERR_clear_error();
        return 0;
    }
    unsigned char* ek = static_cast<unsigned char*>(OPENSSL_malloc(len));
    if (!ek)
        return -1;
    if (EVP_PKEY_decrypt(pctx.get(), ek, &len, ri->enc_key->data,
                         static_cast<size_t>(ri->enc_key->length)) <= 0) {
        OPENSSL_clear_free(ek, len);
        ERR_clear_error();
        return 0;
    }
    OPENSSL_clear_free(*pek, static_cast<size_t>(*peklen > 0 ? *peklen : 0));
    *pek = ek;
    *peklen = static_cast<int>(len);
    return 1;
}

BIO* SM2M_dataDecode(SM2M* m, EVP_PKEY* pkey, BIO* in_bio, X509* cert)
{
    if (!m || !m->d.ptr) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return nullptr;
    }
    ContentParts parts;
    const EVP_CIPHER* cipher = nullptr;
    if (!PartsForReading(m, in_bio != nullptr, parts, cipher))
        return nullptr;
    BioPtr out;
    if (!ChainDigests(out, parts.mdAlgs))
        return nullptr;
    if (parts.enc) {
        ContentKey key;
        if (!DecryptContentKey(RecipientsOf(m), pkey, cert, key))
            return nullptr;
        BIO* decrypting = NewDecryptingBio(cipher, parts.enc, key);
        if (!decrypting)
            return nullptr;
        Chain(out, decrypting);
    }
    BIO* terminal = in_bio ? in_bio : ContentBio(parts.os);
    if (!terminal)
        return nullptr;
    Chain(out, terminal);
    return out.release();
}

} // extern "C"
