// OCSP responder and CRL issuer of the simulator (see Revocation.h).
#include "Revocation.h"

#include "CertStore.h"
#include "Pki.h"

#include <openssl/err.h>

#include <ctime>

namespace cloudsim {
namespace {

// Encodes in two passes. The first call only measures, and the second writes into the buffer and
// moves p past the bytes it wrote. An encoding failure gives empty Bytes.
Bytes derOfOcsp(OCSP_RESPONSE* resp)
{
    int n = i2d_OCSP_RESPONSE(resp, nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_OCSP_RESPONSE(resp, &p);
    return out;
}

// A response with no basic body, used for every non-successful status. Empty Bytes if it could not
// be created.
Bytes statusOnly(int status)
{
    OcspRespPtr resp(OCSP_response_create(status, nullptr));
    return resp ? derOfOcsp(resp.get()) : Bytes{};
}

// Finds which of the two CAs issued the certificate named in id. For each CA it rebuilds a CERTID
// with the request's own hash algorithm and compares only the issuer parts. Gives nullptr if the
// digest is unknown or neither CA matches.
const Ca* caOfId(const Pki& pki, OCSP_CERTID* id)
{
    ASN1_OBJECT* mdObj = nullptr;
    if (!OCSP_id_get0_info(nullptr, &mdObj, nullptr, nullptr, id)) return nullptr;
    const EVP_MD* md = EVP_get_digestbyobj(mdObj);
    if (md == nullptr) return nullptr;
    for (const Ca* ca : {&pki.root(), &pki.sm2Ca()}) {
        // No subject is given, so only the issuer name and key hashes are built, and the serial
        // inside id plays no part in the comparison.
        Owned<OCSP_CERTID, OCSP_CERTID_free> caId(OCSP_cert_to_id(md, nullptr, ca->cert.get()));
        if (caId && OCSP_id_issuer_cmp(caId.get(), id) == 0) return ca;
    }
    return nullptr;
}

// A stranger's responder certificate that claims the CA's name and OCSP
// signing: self-signed by a new key of the CA's kind, so only a check of who
// signed it (not of its names or usage) finds out.
bool makeForger(const Ca& ca, X509Ptr& cert, PkeyPtr& key)
{
    // The key has the same kind as the CA's, so the signature algorithm looks like the CA's own.
    // The certificate is valid from an hour ago to a day ahead, with issuer and subject both set
    // to the CA's name.
    key = Pki::newKey(ca.sm2 ? KeyKind::Sm2 : KeyKind::P256);
    cert.reset(X509_new());
    if (!key || !cert) return false;
    X509_NAME* name = X509_get_subject_name(ca.cert.get());
    X509V3_CTX ctx;
    // The new certificate is both issuer and subject of the extension context, as befits a
    // self-signed certificate.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    ExtPtr eku(X509V3_EXT_conf_nid(nullptr, &ctx, NID_ext_key_usage, "critical,OCSPSigning"));
    return eku && X509_set_version(cert.get(), 2) && ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) &&
           X509_set_subject_name(cert.get(), name) && X509_set_issuer_name(cert.get(), name) &&
           X509_set_pubkey(cert.get(), key.get()) && X509_add_ext(cert.get(), eku.get(), -1) &&
           X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) &&
           X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400) && Pki::signCert(cert.get(), key.get());
}

// Seconds relative to now of the answer times: normally valid for an hour
// (a day for a CRL); "stale" ones ended a day ago.
struct Window {
    long thisUpdate;
    long nextUpdate;
};
Window windowFor(FaultKind kind, long validSeconds)
{
    // Example: Stale gives thisUpdate two days ago and nextUpdate one day ago. Any other kind with
    // 3600 gives now to one hour ahead.
    return kind == FaultKind::Stale ? Window{-2 * 86400, -86400} : Window{0, validSeconds};
}

}  // namespace

// NotSuccess answers before the request is even parsed. Otherwise the first entry picks the
// signing CA, and each entry gets a status from the store. Then the nonce is set, a signer is
// picked by fault kind, the response is signed, and BadSig corrupts the result afterwards.
Bytes ocspRespond(const Pki& pki, const CertStore& store, const Bytes& request, FaultKind kind,
                  std::string& note)
{
    if (kind == FaultKind::NotSuccess) {
        note = "fault: internalError";
        return statusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR);
    }
    const unsigned char* p = request.data();
    OcspReqPtr req(d2i_OCSP_REQUEST(nullptr, &p, static_cast<long>(request.size())));
    int count = req ? OCSP_request_onereq_count(req.get()) : 0;
    // The position check rejects trailing bytes after the DER request. Clearing the error queue
    // keeps these parse errors out of any later opensslErrors() text.
    if (!req || p != request.data() + request.size() || count <= 0) {
        ERR_clear_error();
        note = "malformed OCSP request";
        return statusOnly(OCSP_RESPONSE_STATUS_MALFORMEDREQUEST);
    }
    // Only the first entry decides the signer. Entries issued by the other CA are answered Unknown
    // below instead of being refused.
    const Ca* signer = caOfId(pki, OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), 0)));
    if (signer == nullptr) {
        note = "issuer not served here";
        return statusOnly(OCSP_RESPONSE_STATUS_UNAUTHORIZED);
    }

    OcspBasicPtr basic(OCSP_BASICRESP_new());
    Window window = windowFor(kind, 3600);
    // One thisUpdate/nextUpdate pair is shared by every entry in the answer.
    TimePtr now(X509_gmtime_adj(nullptr, window.thisUpdate));
    TimePtr next(X509_gmtime_adj(nullptr, window.nextUpdate));
    if (!basic || !now || !next) return statusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR);
    for (int i = 0; i < count; ++i) {
        OCSP_CERTID* id = OCSP_onereq_get0_id(OCSP_request_onereq_get0(req.get(), i));
        ASN1_INTEGER* serial = nullptr;
        OCSP_id_get0_info(nullptr, nullptr, nullptr, &serial, id);
        std::time_t revokedAt = 0;
        // The status is Unknown when the entry's issuer is not the signer or it carries no serial.
        // Otherwise the store decides, and for a revoked serial it also fills revokedAt.
        CertStatus st = (caOfId(pki, id) == signer && serial)
                            ? store.status(serialHex(serial), &revokedAt) : CertStatus::Unknown;
        // The revocation time exists only for Revoked; other statuses pass a null time.
        TimePtr revTime(st == CertStatus::Revoked ? ASN1_TIME_set(nullptr, revokedAt) : nullptr);
        int code = st == CertStatus::Good ? V_OCSP_CERTSTATUS_GOOD
                 : st == CertStatus::Revoked ? V_OCSP_CERTSTATUS_REVOKED : V_OCSP_CERTSTATUS_UNKNOWN;
        if (!OCSP_basic_add1_status(basic.get(), id, code,
                                    st == CertStatus::Revoked ? OCSP_REVOKED_STATUS_UNSPECIFIED : 0,
                                    revTime.get(), now.get(), next.get()))
            return statusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR);
        if (!note.empty()) note += ",";
        // The note gathers one serial=status pair per entry, comma separated, with "?" for a
        // missing serial.
        note += (serial ? serialHex(serial) : std::string("?")) + "=" +
                (code == V_OCSP_CERTSTATUS_GOOD ? "good" : code == V_OCSP_CERTSTATUS_REVOKED ? "revoked" : "unknown");
    }
    if (kind == FaultKind::BadNonce) {
        // A fresh nonce instead of the request's: the answer does not belong to it.
        OCSP_basic_add1_nonce(basic.get(), nullptr, -1);
        note += " fault: nonce";
    } else {
        OCSP_copy_nonce(basic.get(), req.get());
    }
    // By default the issuing CA signs for itself. The forged certificate and key are locals, so
    // they live until signing is done.
    X509* signCert = signer->cert.get();
    EVP_PKEY* signKey = signer->key.get();
    X509Ptr forgedCert;
    PkeyPtr forgedKey;
    if (kind == FaultKind::Delegated) {
        signCert = pki.ocspCert();
        signKey = pki.ocspKey();
        note += " fault: delegated signer";
    } else if (kind == FaultKind::NoEku) {
        signCert = pki.mobileCert();
        signKey = pki.mobileKey();
        note += " fault: signer without OCSPSigning";
    } else if (kind == FaultKind::ForgedSigner) {
        if (!makeForger(*signer, forgedCert, forgedKey)) {
            // This replaces the note instead of appending, so the per-serial list is dropped.
            note = "forger could not be made: " + opensslErrors();
            return statusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR);
        }
        signCert = forgedCert.get();
        signKey = forgedKey.get();
        note += " fault: forged signer";
    } else if (kind == FaultKind::Stale) {
        note += " fault: stale";
    }
    // Signing comes after every status and the nonce are in place, since any later change to the
    // body would break the signature.
    if (!Pki::signOcsp(basic.get(), signCert, signKey)) {
        note = "OCSP signing failed: " + opensslErrors();
        return statusOnly(OCSP_RESPONSE_STATUS_INTERNALERROR);
    }
    if (kind == FaultKind::BadSig) {
        const ASN1_OCTET_STRING* sig = OCSP_resp_get0_signature(basic.get());
        if (sig && ASN1_STRING_length(sig) > 8)
            const_cast<unsigned char*>(ASN1_STRING_get0_data(sig))[ASN1_STRING_length(sig) / 2] ^= 0x01;
        note += " fault: signature";
    }
    OcspRespPtr resp(OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic.get()));
    return resp ? derOfOcsp(resp.get()) : Bytes{};
}

// Picks the CA by CRL file name; if both CAs shared a name, the last one would win. An unknown
// name or any failure gives empty Bytes.
Bytes crlFor(const Pki& pki, const CertStore& store, const std::string& crlName, FaultKind kind)
{
    const Ca* ca = nullptr;
    for (const Ca* c : {&pki.root(), &pki.sm2Ca()})
        if (c->crlName == crlName) ca = c;
    if (ca == nullptr) return {};

    CrlPtr crl(X509_CRL_new());
    // A CRL is valid for a day, where an OCSP answer is valid for an hour; Stale moves both times
    // into the past as for OCSP.
    Window window = windowFor(kind, 86400);
    TimePtr now(X509_gmtime_adj(nullptr, window.thisUpdate));
    TimePtr next(X509_gmtime_adj(nullptr, window.nextUpdate));
    // Version value 1 means a v2 CRL, which the extensions added below require.
    if (!crl || !now || !next || !X509_CRL_set_version(crl.get(), 1) ||
        !X509_CRL_set_issuer_name(crl.get(), X509_get_subject_name(ca->cert.get())) ||
        !X509_CRL_set1_lastUpdate(crl.get(), now.get()) || !X509_CRL_set1_nextUpdate(crl.get(), next.get()))
        return {};
    for (const auto& e : store.revokedFor(crlName)) {
        BnPtr bn;
        BIGNUM* raw = nullptr;
        // Serials that are not valid hex are skipped, so one bad store entry does not sink the
        // whole CRL.
        if (!BN_hex2bn(&raw, e.serial.c_str())) continue;
        bn.reset(raw);
        IntPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
        RevokedPtr rev(X509_REVOKED_new());
        TimePtr when(ASN1_TIME_set(nullptr, e.when));
        if (!serial || !rev || !when || !X509_REVOKED_set_serialNumber(rev.get(), serial.get()) ||
            !X509_REVOKED_set_revocationDate(rev.get(), when.get()) ||
            !X509_CRL_add0_revoked(crl.get(), rev.get()))
            return {};
        // add0 took ownership on success. Releasing the pointer stops a double free; on the
        // failure path above it still frees the entry.
        rev.release();  // now owned by the CRL
    }
    // Puts the revoked entries in serial order.
    X509_CRL_sort(crl.get());
    // CRL number: the time keeps it increasing across restarts.
    BnPtr num(BN_new());
    // Seconds since the epoch serve as the number, so two CRLs made within the same second carry
    // the same number.
    BN_set_word(num.get(), static_cast<BN_ULONG>(std::time(nullptr)));
    IntPtr crlNumber(BN_to_ASN1_INTEGER(num.get(), nullptr));
    X509V3_CTX v3;
    // With the CA certificate as issuer, "keyid:always" copies the CA's subject key identifier. It
    // fails if that certificate has none.
    X509V3_set_ctx(&v3, ca->cert.get(), nullptr, nullptr, crl.get(), 0);
    ExtPtr aki(X509V3_EXT_conf_nid(nullptr, &v3, NID_authority_key_identifier, "keyid:always"));
    if (!crlNumber || !X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, crlNumber.get(), 0, 0) ||
        !aki || !X509_CRL_add_ext(crl.get(), aki.get(), -1)) {
        ERR_clear_error();
        return {};
    }
    PkeyPtr forgedKey;
    // ForgedSigner keeps the CA's issuer name and key identifier and changes only the signing key,
    // so only a signature check catches it.
    if (kind == FaultKind::ForgedSigner) forgedKey = Pki::newKey(ca->sm2 ? KeyKind::Sm2 : KeyKind::P256);
    if (!Pki::signCrl(crl.get(), forgedKey ? forgedKey.get() : ca->key.get())) {
        ERR_clear_error();
        return {};
    }
    // Two-pass DER encoding, as for OCSP responses.
    int n = i2d_X509_CRL(crl.get(), nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    unsigned char* w = out.data();
    i2d_X509_CRL(crl.get(), &w);
    return out;
}

}  // namespace cloudsim
