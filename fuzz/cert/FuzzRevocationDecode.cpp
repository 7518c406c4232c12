// Feeds arbitrary bytes to the decoding and judging of revocation evidence:
// as an OCSP response (against a request with a nonce) and as a CRL, each
// judged against an ECDSA and an SM2 issuer made at start-up, so both the
// OpenSSL and the SM2 signature paths are reached.
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "net/CRL.h"
#include "net/OCSP.h"
#include "core/OsslPtr.h"
#include "core/Settings.h"

namespace {

struct Issuer {
    EvpPkeyPtr key;
    X509Ptr cert;
    X509Ptr leaf;
    OcspRequestPtr request;
    OcspCertIdPtr id;
};

Issuer g_issuers[2];

X509Ptr MakeCert(const char* cn, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* signKey, const EVP_MD* md)
{
    X509Ptr cert(X509_new());
    if (!cert)
        return cert;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), issuer ? 2 : 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), subjectKey);
    // The fuzzed evidence is judged on its own signature; these need none.
    X509_sign(cert.get(), signKey, md);
    return cert;
}

void MakeIssuer(Issuer& out, EVP_PKEY* key, const EVP_MD* md, const char* name)
{
    out.key.reset(key);
    if (!out.key)
        return;
    out.cert = MakeCert(name, key, nullptr, key, md);
    out.leaf = MakeCert("fuzz leaf", key, out.cert.get(), key, md);
    out.request.reset(OCSP_REQUEST_new());
    out.id.reset(OCSP_cert_to_id(EVP_sha1(), out.leaf.get(), out.cert.get()));
    if (out.request && out.id) {
        OCSP_CERTID* copy = OCSP_CERTID_dup(out.id.get());
        if (copy && !OCSP_request_add0_id(out.request.get(), copy))
            OCSP_CERTID_free(copy);
        OCSP_request_add1_nonce(out.request.get(), nullptr, -1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("ZIR_USB_LISTENER", "0", 1);
    setenv("ZIR_LOG_LEVEL", "OFF", 1);
    Settings::Reload();
    MakeIssuer(g_issuers[0], EVP_EC_gen("prime256v1"), EVP_sha256(), "fuzz ECDSA CA");
    MakeIssuer(g_issuers[1], EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"), EVP_sm3(), "fuzz SM2 CA");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OcspResponsePtr response = OCSP::DecodeResponse(data, size);
    X509CrlPtr crl = CRL::DecodeCrl(data, size);
    for (Issuer& issuer : g_issuers) {
        if (!issuer.cert)
            continue;
        if (response)
            OCSP::CheckResponse(response.get(), issuer.request.get(), issuer.id.get(), issuer.cert.get());
        if (crl)
            CRL::CheckCrl(crl.get(), issuer.leaf.get(), issuer.cert.get());
    }
    return 0;
}
