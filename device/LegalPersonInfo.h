// LegalPersonInfo: the signing certificate of a second-kind token together
// with the person data its middleware reads out of it: two numbered
// certificate items (17 and 2, in the middleware's numbering) and the values
// of two certificate extensions. The two extension values are what
// ZIRGetCertInfo reads for a token of this kind.
//
// Filled by SheUKey::initPersonInfo before the record is published in the
// token's certificate snapshot, and read-only from then on, so any thread may
// read it.
#pragma once

#include <string>

#include "cert/CertInfo.h"

class LegalPersonInfo : public CertInfo {
public:
    static constexpr unsigned short kNameItem = 17;
    static constexpr unsigned short kSerialItem = 2;
    static constexpr const char* kPersonCodeOid = "1.2.156.112570.11.210";
    static constexpr const char* kOrganizationCodeOid = "1.2.156.10260.4.1.2";

    explicit LegalPersonInfo(const ByteArray& cert) : CertInfo(cert) {}

    const std::string& detailName() const { return m_detailName; }        // item 17
    const std::string& detailSerial() const { return m_detailSerial; }    // item 2
    const std::string& personCode() const { return m_personCode; }        // 1.2.156.112570.11.210
    const std::string& organizationCode() const { return m_organizationCode; } // 1.2.156.10260.4.1.2

private:
    friend class SheUKey;
    std::string m_detailName;
    std::string m_detailSerial;
    std::string m_personCode;
    std::string m_organizationCode;
};
