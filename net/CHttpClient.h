// CHttpClient: the library's client for the cloud certificate service, the
// time-stamp API, CRL downloads, the signed gateway headers and the mobile
// signing session (net/MobileSign.cpp). All members are static; every
// operation is one synchronous request (the sign result: a few) on the
// caller's thread through a CHttp of its own.
//
// Threads: the domain suffix (m_url, set by ZIRSetURL) and the mobile service
// address are copied in and out under a lock, so a request built on one API
// thread never reads a string that another thread is writing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/ByteArray.h"
#include "core/CResult.h"

// The host calls the mobile signing members directly, so they are exported;
// api/zir_mobile.h declares them for hosts (this full definition stands in
// for that one inside the library).
#define ZIR_NET_API __attribute__((visibility("default")))
#define ZIR_CHTTPCLIENT_DEFINED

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
    // The mobile headers signed with the pair of the deployment at mobileUrl:
    // a request takes one copy of the address for both its target and its key.
    static std::vector<std::string> MobileHeadersFor(const std::string& mobileUrl);

    // The domain suffix (m_url) and the mobile service address (m_mobileUrl).
    static std::string GetUrl();
    static void SetUrl(const std::string& suffix);
    static std::string GetMobileUrl();
    // Rebuilds the mobile service address for suffix and sets m_url to it.
    ZIR_NET_API static void setMobileUrl(const std::string& suffix);

    // Mobile signing session on the mobile-seal service (signed headers, JSON
    // bodies); see net/MobileSign.cpp. The first four hand the raw answer body
    // to the host; all return false when the transfer failed.
    ZIR_NET_API static bool generateSignsid(const std::string& bizId, std::string& response,
                                            const std::string& title, const std::string& signName,
                                            const std::string& docId, long customerId,
                                            const std::string& userName, const std::string& callbackUrl,
                                            const std::string& previewUrl, const std::string& signIp);
    ZIR_NET_API static bool getSealslist(const std::string& signSid, std::string& response);
    ZIR_NET_API static bool getSignStatus(const std::string& signSid, std::string& response);
    ZIR_NET_API static bool finishSign(const std::string& signSid, std::string& response);
    // True when the answer's "code" is 0 and its "result" a string (then in result).
    ZIR_NET_API static bool uploadDigest(const std::string& signSid, const std::string& signDigest,
                                         const std::map<std::string, long>& sealCountMap, bool borderSign,
                                         std::string& result, const std::string& fileName);
    // Polls until the phone has signed (p7SignResult other than "null"), at
    // most 21 times, ZIR_MOBILE_POLL_MS apart; p7SignResult is written only
    // when it returns true.
    ZIR_NET_API static bool getSignResult(const std::string& signSid, const std::string& signActionId,
                                          std::string& p7SignResult);

    // Addresses built anew for each request from the host settings and m_url.
    static std::string CloudApiBase();
    static std::string GatewayBase();
    static std::string TimeStampUrl();

    static bool IsCurlInitialised();
};
