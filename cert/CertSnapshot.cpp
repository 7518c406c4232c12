/*
 * Builds immutable certificate snapshots. Both factories end in FromRecord, which rejects a record
 * without a certificate. The constructor then derives the DER, type, issuer name and CA chain from
 * the record, consulting the CA list singleton only at that moment.
 */
#include "cert/CertSnapshot.h"

#include "cert/CAList.h"
#include "cert/CertInfo.h"
#include "cert/SignerChain.h"

std::shared_ptr<const CertSnapshot> CertSnapshot::FromDer(const ByteArray& der)
{
    // CertInfo decodes strictly: trailing bytes leave it without a certificate.
    return FromRecord(std::make_shared<const CertInfo>(der));
}

std::shared_ptr<const CertSnapshot> CertSnapshot::FromRecord(std::shared_ptr<const CertInfo> record)
{
    if (!record || !record->getX509())
        return nullptr;
    // new is used here because the constructor is private, which make_shared cannot reach.
    return std::shared_ptr<const CertSnapshot>(new CertSnapshot(std::move(record), *CAList::getInstance()));
}

namespace {

// The certificate's DER encoding (what a token holds may be BER).
ByteArray derOf(X509* cert)
{
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0)
        return ByteArray();
    OsslBytesPtr owned(der);
    return ByteArray(der, static_cast<unsigned long>(n));
}

} // namespace

CertSnapshot::CertSnapshot(std::shared_ptr<const CertInfo> record, const CAList& cas)
    : m_record(std::move(record)),
      m_der(derOf(m_record->getX509())),
      m_certType(m_record->getCertAlg() == "SM2" ? kSm2 : 0),
      m_issuerCN(m_record->getIssuerCN()),
      m_chain(SignerChainOf(*m_record, cas))
{
}

bool CertSnapshot::SameAs(const ByteArray& bytes) const
{
    // The bytes match either the record's original input or its DER re-encoding, so a token
    // holding a BER form still compares equal.
    return m_record->getByteCertData() == bytes || m_der == bytes;
}

X509* CertSnapshot::x509() const
{
    return m_record->getX509();
}

std::vector<X509*> CertSnapshot::chainCerts() const
{
    std::vector<X509*> certs;
    for (const auto& c : m_chain)
        certs.push_back(c.get());
    return certs;
}
