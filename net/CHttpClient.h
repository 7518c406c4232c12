// CHttpClient: the library's client for the cloud certificate service, the
// time-stamp API, CRL downloads and the signed gateway headers. All members
// are static; every operation is one synchronous request on the caller's
// thread through a CHttp of its own.
//
// Threads: the domain suffix (m_url, set by ZIRSetURL) and the mobile service
// address are copied in and out under a lock, so a request built on one API
// thread never reads a string that another thread is writing.
#pragma once

#include <string>
#include <vector>

#include "core/ByteArray.h"
#include "core/CResult.h"

class CHttpClient {
public:
    static CResult InitCurl();

    static CResult RequestCert(std::string& p10, const std::string& deviceId, const std::string& name,
                               const std::string& docID, const std::string& telephone,
                               const std::string& email, const std::string& validity,
                               const std::string& orderId, const std::string& caType,
                               const std::string& platformName, const std::string& customerId);
    static CResult PersonalRequestCert(std::string& p10, const std::string& deviceId,
                                       const std::string& name, const std::string& docID,
                                       const std::string& telephone, const std::string& email,
                                       const std::string& validity, const std::string& orderId,
                                       const std::string& caType, const std::string& platformName,
                                       const std::string& customerId);
    static CResult RequestCertOnGW(std::string& p10, const std::string& deviceId, std::string& name,
                                   std::string& docId, std::string& tenantType,
                                   std::string& customerId, std::string& caType,
                                   std::string& validity, std::string& orderId,
                                   std::string& contact, std::string& ukeyOrderCertId);
    static CResult RequestDoubleCert(std::string& p10, const std::string& deviceId, std::string& orderId);

    static CResult DnowLoadCert(std::string& certificate, const std::string& deviceId,
                                const std::string& orderId, const std::string& sealId);
    static CResult DnowLoadCertOnGW(const std::string& deviceId, const std::string& orderId,
                                    std::string& contact, std::string& ukeyOrderCertId,
                                    std::string& certificate);
    static CResult DnowLoadDoubleCert(const std::string& deviceId, std::string& signCert,
                                      std::string& encCert, std::string& encKey);

    // POSTs a DER time-stamp request to the time-stamp API; the answer is
    // returned as received (TimeStamp parses and checks it).
    static CResult GetTimeStamp(const ByteArray& request, ByteArray& response);
    // True when the transfer succeeded, whatever the HTTP status.
    static bool GetCRLData(const std::string& address, std::string& body);

    // Asks the gateway's certificate-validity service about one certificate:
    // 0 no answer (or root missing / unknown status text), 1 issuing CA not
    // trusted, 2 NORMAL, 3 UNKNOWN, 4 REVOKE. Never fails otherwise.
    static int CheckCertValidity(const std::string& serialNo, const std::string& certBase64,
                                 const std::string& algorithm);

    // Signed gateway headers (application key, nonce, HMAC-SHA256 of the nonce).
    static std::string getGWKey();
    static std::string getGWSecert();
    static std::vector<std::string> getGWHeadInfo();
    static std::string getMobileKey();
    static std::string getMobileSecert();
    static std::vector<std::string> getMobileHeadInfo();

    // The domain suffix (m_url) and the mobile service address (m_mobileUrl).
    static std::string GetUrl();
    static void SetUrl(const std::string& suffix);
    static std::string GetMobileUrl();
    // Rebuilds the mobile service address for suffix and sets m_url to it.
    static void setMobileUrl(const std::string& suffix);

    // Addresses built anew for each request from the host settings and m_url.
    static std::string CloudApiBase();
    static std::string GatewayBase();
    static std::string TimeStampUrl();

    static bool IsCurlInitialised();
};
