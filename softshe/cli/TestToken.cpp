// softshe make-test-token: a new key pair and a certificate carrying the
// person-data extensions, self-signed or issued by a given CA.
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <iostream>

#include "softshe/cli/Cli.h"
#include "softshe/cli/Provision.h"
#include "softshe/common/Ossl.h"
#include "softshe/crypto/KeySeal.h"

namespace softshe::cli {
namespace {

// Passed as the 16-byte SM2 signer id in signCert; the array's terminating zero is not part of it.
const char kSm2Id[] = "1234567812345678";

// Builds one extension from a configuration-style string, with x as the subject and issuer as the
// source of the authority key identifier; X509_add_ext adds a copy to x, so the local extension is
// freed either way.
bool addExt(X509* x, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!e)
        return false;
    bool ok = X509_add_ext(x, e, -1) == 1;
    X509_EXTENSION_free(e);
    return ok;
}

// A non-critical extension whose value is the DER UTF8String of text.
bool addTextExt(X509* x, const char* oid, const std::string& text)
{
    // The value is encoded by hand: the DER UTF8String goes into the octet string, so "AB" becomes
    // 0C 02 41 42. Each object is freed on every path, and a failed step only skips the steps
    // after it.
    Asn1ObjPtr obj(OBJ_txt2obj(oid, 1));
    ASN1_UTF8STRING* s = ASN1_UTF8STRING_new();
    bool ok = obj && s && ASN1_STRING_set(s, text.data(), static_cast<int>(text.size())) == 1;
    unsigned char* der = nullptr;
    int n = ok ? i2d_ASN1_UTF8STRING(s, &der) : -1;
    ASN1_UTF8STRING_free(s);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ok = n > 0 && value && ASN1_OCTET_STRING_set(value, der, n) == 1;
    OPENSSL_free(der);
    X509_EXTENSION* e = ok ? X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, value) : nullptr;
    ASN1_OCTET_STRING_free(value);
    ok = e && X509_add_ext(x, e, -1) == 1;
    X509_EXTENSION_free(e);
    return ok;
}

// SM3 with the default SM2 id for SM2 keys, SHA-256 otherwise.
bool signCert(X509* x, EVP_PKEY* signer)
{
    MdCtxPtr mctx(EVP_MD_CTX_new());
    if (!mctx)
        return false;
    if (!EVP_PKEY_is_a(signer, "SM2"))
        return EVP_DigestSignInit(mctx.get(), nullptr, EVP_sha256(), nullptr, signer) == 1 &&
               X509_sign_ctx(x, mctx.get()) > 0;
    // For SM2 the signer id is set on a key context of its own, which the digest context then
    // signs through.
    PkeyCtxPtr pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, signer, nullptr));
    if (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSm2Id, 16) != 1)
        return false;
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
    bool ok = EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, signer) == 1 &&
              X509_sign_ctx(x, mctx.get()) > 0;
    // Detached before returning because pctx is destroyed before mctx, and mctx must not keep a
    // pointer to it.
    EVP_MD_CTX_set_pkey_ctx(mctx.get(), nullptr);
    return ok;
}

X509Ptr issue(EVP_PKEY* subjectKey, const std::string& cn, const std::string& personCode, const std::string& orgCode,
              EVP_PKEY* caKey, X509* caCert)
{
    X509Ptr x(X509_new());
    uint8_t serial[16];
    if (!x || RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // A random first byte 0xE3 becomes 0x73 and 0x05 becomes 0x15: the sign bit is cleared and
    // 0x10 is set, so this byte is never zero.
    serial[0] = static_cast<uint8_t>((serial[0] & 0x7f) | 0x10);  // positive, 16 significant bytes
    BnPtr sn(BN_bin2bn(serial, sizeof serial, nullptr));
    ASN1_INTEGER* asn = sn ? BN_to_ASN1_INTEGER(sn.get(), nullptr) : nullptr;
    X509_NAME* name = X509_get_subject_name(x.get());
    auto add = [&](const char* field, const std::string& value) {
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1;
    };
    // Version 2 is X.509 v3; validity starts an hour back and runs 365 days. The public key is set
    // here, before the extensions, because the hash subject key identifier is computed from it.
    bool ok = asn && X509_set_version(x.get(), 2) == 1 && X509_set_serialNumber(x.get(), asn) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600) &&
              X509_time_adj_ex(X509_getm_notAfter(x.get()), 365, 0, nullptr) && add("C", "CN") &&
              add("O", "softshe test") && add("CN", cn) && X509_set_pubkey(x.get(), subjectKey) == 1 &&
              X509_set_issuer_name(x.get(), caCert ? X509_get_subject_name(caCert) : name) == 1;
    // X509_set_serialNumber copied the serial number into x, so the local integer is freed whether
    // or not the steps succeeded.
    ASN1_INTEGER_free(asn);
    X509* issuer = caCert ? caCert : x.get();
    // The subject key identifier is added before the authority key identifier, whose keyid:always
    // takes it from the issuer; for a self-signed certificate that issuer is x itself.
    ok = ok && addExt(x.get(), issuer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExt(x.get(), issuer, NID_key_usage, "critical,digitalSignature,nonRepudiation") &&
         addExt(x.get(), issuer, NID_subject_key_identifier, "hash") &&
         addExt(x.get(), issuer, NID_authority_key_identifier, "keyid:always") &&
         addTextExt(x.get(), kPersonCodeOid, personCode) && addTextExt(x.get(), kOrgCodeOid, orgCode);
    // The CA key signs when one is given; otherwise the new key signs its own certificate.
    if (!ok || !signCert(x.get(), caKey ? caKey : subjectKey))
        return nullptr;
    return x;
}

PkeyPtr readPemKey(const std::string& path)
{
    BioPtr b(BIO_new_file(path.c_str(), "r"));
    // Null when the file cannot be opened or holds no readable PEM private key.
    return PkeyPtr(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

X509Ptr readPemCert(const std::string& path)
{
    BioPtr b(BIO_new_file(path.c_str(), "r"));
    return X509Ptr(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
}

} // namespace

int cmdMakeTestToken(const Options& o)
{
    const std::string type = o.get("type");
    if (type != "rsa" && type != "sm2")
        return std::cerr << "softshe make-test-token: --type must be rsa or sm2\n", kUsage;
    // The CA options go together: has() is compared for the two, so giving exactly one of them is
    // a usage error.
    if (o.has("ca-key") != o.has("ca-cert"))
        return std::cerr << "softshe make-test-token: --ca-key and --ca-cert go together\n", kUsage;
    std::string pin = kDefaultPin, stamp, error;
    if (o.has("pin") && !pinOption(o, pin, error))
        return fail(error);
    if (o.has("stamp") && !readFile(o.get("stamp"), stamp))
        return fail("cannot read " + o.get("stamp"));
    PkeyPtr caKey;
    X509Ptr caCert;
    if (o.has("ca-key")) {
        caKey = readPemKey(o.get("ca-key"));
        if (!caKey)
            return fail("cannot read the CA key " + o.get("ca-key") + " (PEM, unencrypted)");
        caCert = readPemCert(o.get("ca-cert"));
        if (!caCert)
            return fail("cannot read the CA certificate " + o.get("ca-cert") + " (PEM)");
        // The CA pair is checked before any key is generated, so a mismatched CA stops the command
        // without touching the store.
        if (X509_check_private_key(caCert.get(), caKey.get()) != 1)
            return fail("the CA key does not match the CA certificate");
    }
    // RSA keys are 2048 bits, within the 1024-4096 range that saveToken accepts.
    PkeyPtr key(type == "sm2" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                              : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048)));
    if (!key)
        return fail("key generation failed");
    X509Ptr cert = issue(key.get(), o.get("cn", "softshe test token"), o.get("person-code", "softshe-person-0001"),
                         o.get("org-code", "91000000SOFTSHE01X"), caKey.get(), caCert.get());
    if (!cert)
        return fail("cannot build the certificate");
    error = saveToken(storeRoot(o), cert.get(), key.get(), pin, stamp);
    // The PIN copy is wiped as soon as saveToken has used it, on success and on failure.
    OPENSSL_cleanse(&pin[0], pin.size());
    if (!error.empty())
        return fail(error);
    // The certificate file is written only after the token is stored, so a failure here still
    // leaves the token in the store.
    if (o.has("cert-out")) {
        BioPtr out(BIO_new_file(o.get("cert-out").c_str(), "w"));
        if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1)
            return fail("cannot write " + o.get("cert-out"));
    }
    std::cout << "test token (" << type << ") created in " << storeRoot(o) << "\n";
    return kOk;
}

} // namespace softshe::cli
