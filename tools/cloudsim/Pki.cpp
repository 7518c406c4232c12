// Certification authority of the simulator (see Pki.h).
#include "Pki.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <arpa/inet.h>

namespace cloudsim {
namespace {

// Used only for SubCa certificates (the root and the SM2 intermediate). Every other certificate
// made here lasts 825 days.
const int kCaDays = 3650;

// The file is read without a password callback, so only an unencrypted PEM private key loads. A
// missing or unreadable file gives nullptr.
PkeyPtr readKeyPem(const std::string& path)
{
    std::string pem;
    if (!readFile(path, pem)) return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string keyPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // The key is written with no cipher, so the PEM is unencrypted; writeFileAtomic's secret flag
    // protects it on disk.
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) return {};
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

bool addExt(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    // With no issuer, the cert is passed as its own issuer. This lets "hash" and "keyid" values
    // resolve for the self-signed root.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1);
}

std::string sanText(const std::vector<std::string>& hosts)
{
    std::string s;
    for (const auto& h : hosts) {
        unsigned char buf[16];
        bool ip = inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
        if (!s.empty()) s += ",";
        s += (ip ? "IP:" : "DNS:") + h;
    }
    return s;
}

// Only the CN varies; C and O are the same for every certificate of this PKI.
NamePtr makeName(const std::string& cn)
{
    NamePtr name(X509_NAME_new());
    auto add = [&](const char* field, const std::string& v) {
        X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(v.c_str()), -1, -1, 0);
    };
    add("C", "CN");
    add("O", "cloudsim test PKI");
    add("CN", cn);
    return name;
}

// SM2 signatures need the signer id in the context; OpenSSL 3 would
// otherwise use an empty id and no GM/T peer could verify the result.
// The key context must outlive the digest context (declared first).
bool initDigestSign(PkeyCtxPtr& pctx, MdCtxPtr& mctx, EVP_PKEY* key)
{
    mctx.reset(EVP_MD_CTX_new());
    if (!mctx) return false;
    // For SM2, the key context holding the id is attached before DigestSignInit, so the init uses
    // that context and the id. The digest is SM3 instead of SHA-256.
    if (isSm2Key(key)) {
        pctx.reset(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
        if (!pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kSm2DefaultId.data(), kSm2DefaultId.size()) <= 0)
            return false;
        EVP_MD_CTX_set_pkey_ctx(mctx.get(), pctx.get());
        return EVP_DigestSignInit(mctx.get(), nullptr, EVP_sm3(), nullptr, key) > 0;
    }
    // RSA and P-256 keys alike are signed with SHA-256.
    return EVP_DigestSignInit(mctx.get(), nullptr, EVP_sha256(), nullptr, key) > 0;
}

}  // namespace

// KeyKind::P256 goes through the generic "EC" algorithm with the P-256 group set. RSA keys have
// 2048 bits. A failure returns nullptr with the reason left in the OpenSSL error queue.
PkeyPtr Pki::newKey(KeyKind kind)
{
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, kind == KeyKind::Sm2 ? "SM2" : kind == KeyKind::Rsa ? "RSA" : "EC",
                                              nullptr));
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0) return nullptr;
    if (kind == KeyKind::Rsa && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) return nullptr;
    if (kind == KeyKind::P256 && EVP_PKEY_CTX_set_group_name(ctx.get(), "P-256") <= 0) return nullptr;
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen(ctx.get(), &key) <= 0) return nullptr;
    return PkeyPtr(key);
}

bool Pki::signCert(X509* cert, EVP_PKEY* key)
{
    // pctx stays empty for non-SM2 keys. Both contexts are freed when the call returns.
    PkeyCtxPtr pctx;
    MdCtxPtr mctx;
    return initDigestSign(pctx, mctx, key) && X509_sign_ctx(cert, mctx.get()) > 0;
}

bool Pki::signCrl(X509_CRL* crl, EVP_PKEY* key)
{
    PkeyCtxPtr pctx;
    MdCtxPtr mctx;
    return initDigestSign(pctx, mctx, key) && X509_CRL_sign_ctx(crl, mctx.get()) > 0;
}

bool Pki::signOcsp(OCSP_BASICRESP* resp, X509* signer, EVP_PKEY* key)
{
    PkeyCtxPtr pctx;
    MdCtxPtr mctx;
    // The responder certificate is given as signer, and no extra certificates are passed.
    return initDigestSign(pctx, mctx, key) &&
           OCSP_basic_sign_ctx(resp, signer, mctx.get(), nullptr, 0) > 0;
}

bool Pki::verifyCert(X509* cert, EVP_PKEY* issuerKey)
{
    // Without the default id set on the certificate, an SM2 signature made with that id would not
    // verify. X509_set0_distinguishing_id takes ownership, hence release(). The id stays set on
    // cert afterwards.
    if (isSm2Key(issuerKey)) {
        OctetPtr id(ASN1_OCTET_STRING_new());
        if (!id || !ASN1_OCTET_STRING_set(id.get(), reinterpret_cast<const unsigned char*>(kSm2DefaultId.data()),
                                          static_cast<int>(kSm2DefaultId.size())))
            return false;
        X509_set0_distinguishing_id(cert, id.release());
    }
    bool ok = X509_verify(cert, issuerKey) == 1;
    // A failed verification is an expected answer here, so its errors are dropped before a later
    // opensslErrors() could report them.
    ERR_clear_error();
    return ok;
}

X509Ptr Pki::makeCert(X509_NAME* subject, EVP_PKEY* publicKey, Usage usage, int days,
                      const Ca* issuer, EVP_PKEY* signKey, const std::vector<std::string>& hosts,
                      std::string& err) const
{
    X509Ptr cert(X509_new());
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER integer positive, and setting 0x10 keeps the first byte
    // nonzero, so the serial stays 16 bytes long. For example, 0x8F becomes 0x0F and then 0x1F.
    serial[0] &= 0x7f;
    serial[0] |= 0x10;  // positive and always 16 bytes long
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    IntPtr sn(BN_to_ASN1_INTEGER(bn.get(), nullptr));
    // Version value 2 means X.509 v3. A null issuer makes the issuer name equal the subject
    // (self-signed). notBefore is set one hour back, so a peer whose clock lags by up to an hour
    // already accepts the certificate.
    if (!cert || !sn || !X509_set_version(cert.get(), 2) ||
        !X509_set_serialNumber(cert.get(), sn.get()) ||
        !X509_set_subject_name(cert.get(), subject) ||
        !X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer->cert.get()) : subject) ||
        !X509_set_pubkey(cert.get(), publicKey) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(days) * 86400)) {
        err = "cannot build certificate: " + opensslErrors();
        return nullptr;
    }
    X509* iss = issuer ? issuer->cert.get() : nullptr;
    bool ok = addExt(cert.get(), iss, NID_subject_key_identifier, "hash");
    // The authority key id is added only when a separate issuer exists; the root has none.
    if (iss) ok = ok && addExt(cert.get(), iss, NID_authority_key_identifier, "keyid:always");
    switch (usage) {
    case Usage::SubCa:
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints,
                          iss ? "critical,CA:TRUE,pathlen:0" : "critical,CA:TRUE") &&
             addExt(cert.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
        break;
    case Usage::Tls:
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE") &&
             addExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature") &&
             addExt(cert.get(), iss, NID_ext_key_usage, "serverAuth") &&
             addExt(cert.get(), iss, NID_subject_alt_name, sanText(hosts));
        break;
    case Usage::TimeStamping:
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE") &&
             addExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature,nonRepudiation") &&
             addExt(cert.get(), iss, NID_ext_key_usage, "critical,timeStamping");
        break;
    case Usage::OcspSigning:
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE") &&
             addExt(cert.get(), iss, NID_key_usage, "critical,digitalSignature") &&
             addExt(cert.get(), iss, NID_ext_key_usage, "critical,OCSPSigning");
        break;
    case Usage::Signing:
    case Usage::Encryption:
        ok = ok && addExt(cert.get(), iss, NID_basic_constraints, "critical,CA:FALSE") &&
             addExt(cert.get(), iss, NID_key_usage,
                    usage == Usage::Signing ? "critical,digitalSignature,nonRepudiation"
                                            : "critical,keyEncipherment,dataEncipherment,keyAgreement");
        if (ok && !pkiBase_.empty() && issuer) {
            ok = addExt(cert.get(), iss, NID_info_access, "OCSP;URI:" + pkiBase_ + "/ocsp") &&
                 addExt(cert.get(), iss, NID_crl_distribution_points,
                        "URI:" + pkiBase_ + "/crl/" + issuer->crlName);
        }
        break;
    }
    if (!ok) {
        err = "cannot add certificate extensions: " + opensslErrors();
        return nullptr;
    }
    // Signing comes last because the extensions are part of the signed data.
    if (!signCert(cert.get(), signKey)) {
        err = "cannot sign certificate: " + opensslErrors();
        return nullptr;
    }
    return cert;
}

X509Ptr Pki::issue(X509_NAME* subject, EVP_PKEY* publicKey, Usage usage, int days,
                   std::string& err) const
{
    // An SM2 public key is certified by the SM2 intermediate and any other key by the root. No
    // host names are passed.
    const Ca& ca = caFor(isSm2Key(publicKey));
    return makeCert(subject, publicKey, usage, days, &ca, ca.key.get(), {}, err);
}

const Ca* Pki::issuerOf(X509* cert) const
{
    // The match is by name only, and the root is checked first. No signature is checked here.
    for (const Ca* ca : {&root_, &sm2_}) {
        if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(ca->cert.get())) == 0)
            return ca;
    }
    return nullptr;
}

bool Pki::loadOrMake(const std::string& stem, Usage usage, const Ca* issuer, KeyKind kind,
                     const std::vector<std::string>& hosts, X509Ptr& cert, PkeyPtr& key,
                     std::string& err)
{
    // Each stem keeps up to three files in dir_; the hosts file exists only for TLS.
    const std::string certPath = dir_ + "/" + stem + ".pem";
    const std::string keyPath = dir_ + "/" + stem + "-key.pem";
    const std::string hostsPath = dir_ + "/" + stem + "-hosts.txt";
    std::string pem, savedHosts, wantHosts;
    // The hosts are joined one per line to compare with the saved file. For example, {"a","b"}
    // gives "a\nb\n", so a change in order also counts as a change.
    for (const auto& h : hosts) wantHosts += h + "\n";
    key = readKeyPem(keyPath);
    if (key && readFile(certPath, pem)) cert = certFromPem(pem);
    bool reuse = key && cert && X509_check_private_key(cert.get(), key.get()) == 1;
    // A certificate that its issuer did not sign (the issuer was made anew)
    // or whose host names differ from this start's is made again.
    if (reuse && issuer) reuse = verifyCert(cert.get(), issuer->key.get());
    if (reuse && usage == Usage::Tls) reuse = readFile(hostsPath, savedHosts) && savedHosts == wantHosts;
    // Failed reads and verifications above leave errors in the queue; clearing them keeps them out
    // of later error messages.
    ERR_clear_error();
    if (reuse) return true;

    // An existing key is kept even when its certificate is remade; a new key is made only when
    // none loaded.
    if (!key) key = newKey(kind);
    if (!key) {
        err = "cannot generate key for " + stem + ": " + opensslErrors();
        return false;
    }
    // The TLS certificate is named after its first host, or "cloudsim TLS" when no hosts are
    // given.
    std::string cn = stem == "ca" ? "cloudsim Root CA" : stem == "ca-sm2" ? "cloudsim SM2 CA"
                   : stem == "tsa" ? "cloudsim TSA" : stem == "mobile" ? "cloudsim Mobile Signer"
                   : stem == "ocsp" ? "cloudsim OCSP Responder"
                   : (hosts.empty() ? "cloudsim TLS" : hosts.front());
    NamePtr name = makeName(cn);
    int days = (usage == Usage::SubCa) ? kCaDays : 825;
    // A null issuer makes a self-signed root, signed with its own new key.
    X509Ptr made = makeCert(name.get(), key.get(), usage, days, issuer,
                            issuer ? issuer->key.get() : key.get(), hosts, err);
    if (!made) return false;
    cert = std::move(made);
    // The key is written with secret set, so its file gets mode 0600.
    if (!writeFileAtomic(keyPath, keyPem(key.get()), true) ||
        !writeFileAtomic(certPath, pemOfCert(cert.get()), false) ||
        (usage == Usage::Tls && !writeFileAtomic(hostsPath, wantHosts, false))) {
        err = "cannot write " + certPath + " or its key";
        return false;
    }
    return true;
}

bool Pki::init(const std::string& dir, const std::vector<std::string>& hosts, std::string& err)
{
    dir_ = dir;
    // CRL names are set before any issuance, because makeCert writes the issuer's crlName into
    // distribution points.
    root_.crlName = "ca.crl";
    sm2_.crlName = "ca-sm2.crl";
    sm2_.sm2 = true;
    // RSA where peers most expect it (root, time-stamps); P-256 where any
    // key will do, because RSA key generation dominates the first start.
    return loadOrMake("ca", Usage::SubCa, nullptr, KeyKind::Rsa, {}, root_.cert, root_.key, err) &&
           loadOrMake("ca-sm2", Usage::SubCa, &root_, KeyKind::Sm2, {}, sm2_.cert, sm2_.key, err) &&
           loadOrMake("tls", Usage::Tls, &root_, KeyKind::P256, hosts, tlsCert_, tlsKey_, err) &&
           loadOrMake("tsa", Usage::TimeStamping, &root_, KeyKind::Rsa, {}, tsaCert_, tsaKey_, err) &&
           loadOrMake("mobile", Usage::Signing, &root_, KeyKind::P256, {}, mobileCert_, mobileKey_, err) &&
           loadOrMake("ocsp", Usage::OcspSigning, &root_, KeyKind::P256, {}, ocspCert_, ocspKey_, err);
}

}  // namespace cloudsim
