// CertInfo: one X.509 certificate turned into the texts the rest of the
// library and the client show or compare (names, serial, version, validity in
// local time, signature algorithm name, key identifiers), plus items by
// numeric id. Everything is parsed once in the constructor; afterwards the
// object is a read-only record, safe to read from several threads.
#pragma once

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <string>
#include <unordered_map>

#include "core/ByteArray.h"
#include "core/OsslPtr.h"

class CertInfo {
public:
    // Item ids accepted by getCertItem (15 and 16 are deliberately absent).
    enum Item {
        kVersion = 1,
        kSerialNumber = 2,
        kSignatureAlgorithm = 3,
        kIssuerCountry = 4,
        kIssuerOrganization = 5,
        kIssuerOrganizationalUnit = 6,
        kIssuerState = 7,
        kIssuerCommonName = 8,
        kIssuerLocality = 9,
        kIssuerEmail = 10,
        kValidStart = 11,
        kValidEnd = 12,
        kSubjectCountry = 13,
        kSubjectOrganization = 14,
        kSubjectCommonName = 17,
    };

    // The certificate stays the caller's; the record keeps its own copy.
    explicit CertInfo(X509* cert);
    // DER bytes; bytes that do not decode give a record whose texts are empty.
    explicit CertInfo(const ByteArray& der);
    CertInfo(const CertInfo&) = delete;
    CertInfo& operator=(const CertInfo&) = delete;
    virtual ~CertInfo();

    std::string getIssuerCN() const { return m_issuerCN; }
    std::string getCN() const { return m_subjectCN; }
    std::string getSN() const { return m_serial; }
    std::string getVersion() const { return m_version; }
    std::string getCertAlg() const { return m_certAlg; }
    std::string getValidStart() const { return m_validStart; }
    std::string getValidEnd() const { return m_validEnd; }
    std::string getAuthorityKeyId() const { return m_authorityKeyId; }
    std::string getSubjectKeyId() const { return m_subjectKeyId; }

    // Throws std::out_of_range ("unordered_map::at: key not found") for an id
    // outside the item table; the exported functions catch it at their boundary.
    std::string getCertItem(int id) const;
    // Non-throwing form: false for an unknown id.
    bool findCertItem(int id, std::string& text) const;

    // Owned by the record: neither free it nor keep it beyond the record's life.
    X509* getX509() const { return m_cert.get(); }
    ByteArray getByteCertData() const { return m_der; }
    // Base64 of the DER; empty when the bytes did not decode.
    std::string getCertBase64Data() const;

    // A certificate time as local time: "2020/01/01 08:00:00 +08'00'".
    // Empty for a time that is not a valid UTCTime/GeneralizedTime.
    static std::string ASN1_TimeConvert(const ASN1_TIME* time);

protected:
    void parse_cert();
    void parse_version();
    void parse_SN();
    void parse_ValidDate();
    void parse_Issuer();
    void parse_User();
    void parse_CertAlg();
    void parse_AuthorityKeyId();
    void parse_SubjectKeyId();
    void initMap();

private:
    std::string m_issuerCN;
    std::string m_issuerCountry;
    std::string m_issuerLocality;
    std::string m_issuerState;
    std::string m_issuerOrganization;
    std::string m_issuerOrganizationalUnit;
    std::string m_issuerEmail;
    std::string m_subjectCN;
    std::string m_subjectCountry;
    std::string m_subjectOrganization;
    std::string m_authorityKeyId;
    std::string m_subjectKeyId;
    std::string m_version;
    std::string m_serial;
    std::string m_validStart;
    std::string m_validEnd;
    std::string m_certAlg;
    X509Ptr m_cert;
    ByteArray m_der;
    std::unordered_map<int, std::string> m_items;
};
