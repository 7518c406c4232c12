// CertSnapshot: one certificate of a token together with everything the
// library derives from it: the parsed record, the certificate type, the
// issuer's common name, the DER bytes and the CA certificates a signed
// message carries after it. Built whole and never changed afterwards: a token
// replaces its snapshot as a whole when its certificate changes, and hands it
// out as shared_ptr<const CertSnapshot>, so a reader keeps the certificate it
// started with alive, and consistent with its record, for as long as it uses
// it.
//
// Threads: immutable, so any number of threads may read one snapshot. The
// X509 inside is only read (encoding comes from the cached DER bytes).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/ByteArray.h"
#include "core/OsslPtr.h"

class CAList;
class CertInfo;

class CertSnapshot {
public:
    // Certificate type of an SM2 certificate (any other value means RSA).
    static constexpr int kSm2 = 1;

    // From a DER certificate (strict: no trailing bytes); null when the bytes
    // are not one certificate.
    static std::shared_ptr<const CertSnapshot> FromDer(const ByteArray& der);
    // From a record built elsewhere (a record that carries more than the
    // certificate, such as a second-kind token's person data); null when the
    // record holds no certificate.
    static std::shared_ptr<const CertSnapshot> FromRecord(std::shared_ptr<const CertInfo> record);

    // Owned by the snapshot: valid while the caller holds the snapshot.
    X509* x509() const;
    const CertInfo& info() const { return *m_record; }
    const std::shared_ptr<const CertInfo>& record() const { return m_record; }
    // DER encoding; empty only if the certificate does not encode.
    const ByteArray& der() const { return m_der; }
    int certType() const { return m_certType; }
    bool isSm2() const { return m_certType == kSm2; }
    const std::string& issuerCN() const { return m_issuerCN; }
    // The CA certificates above this one (nearest first), from the CA list
    // at the time the snapshot was built.
    const std::vector<X509Ptr>& chain() const { return m_chain; }
    std::vector<X509*> chainCerts() const;

    // The same bytes as those the snapshot was made from (or its DER).
    bool SameAs(const ByteArray& bytes) const;

    CertSnapshot(const CertSnapshot&) = delete;
    CertSnapshot& operator=(const CertSnapshot&) = delete;

private:
    CertSnapshot(std::shared_ptr<const CertInfo> record, const CAList& cas);

    std::shared_ptr<const CertInfo> m_record;
    ByteArray m_der;
    int m_certType = 0;
    std::string m_issuerCN;
    std::vector<X509Ptr> m_chain;
};
