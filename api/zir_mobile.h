// Mobile signing: having a document digest signed on the user's phone through
// the cloud's mobile-seal service. The host drives the session with these
// static members of CHttpClient, exported from the library:
//
//   1. generateSignsid      open a session; the answer's result.signSid names it
//   2. getSealslist         the seals the user may apply (raw answer)
//   3. uploadDigest         send the digest (Base64) and the seal counts; true
//                           gives the signActionId in result
//   4. getSignResult        wait for the phone: Base64 DER detached PKCS#7
//   5. finishSign           close the session
//   getSignStatus           the session's state at any time (raw answer)
//   setMobileUrl            choose the deployment by domain suffix (also the
//                           suffix of the certificate services, as ZIRSetURL)
//
// Every call is one or more signed HTTPS requests on the calling thread; false
// means the transfer failed or (uploadDigest, getSignResult) the answer was
// not the expected one. The raw answers are the service's JSON text.
#pragma once

#include <map>
#include <string>

#include "zir_export.h"

#ifndef ZIR_CHTTPCLIENT_DEFINED
#define ZIR_CHTTPCLIENT_DEFINED
class CHttpClient {
public:
    // Returns nothing; chooses the deployment by domain suffix.
    ZIR_API static void setMobileUrl(const std::string& suffix);
    // Returns true with the service's answer (result.signSid names the session) in response.
    ZIR_API static bool generateSignsid(const std::string& bizId, std::string& response, const std::string& title,
                                        const std::string& signName, const std::string& docId, long customerId,
                                        const std::string& userName, const std::string& callbackUrl,
                                        const std::string& previewUrl, const std::string& signIp);
    // Returns true with the service's answer (the seals offered) in response.
    ZIR_API static bool getSealslist(const std::string& signSid, std::string& response);
    // Returns true with the service's answer (the session's state) in response.
    ZIR_API static bool getSignStatus(const std::string& signSid, std::string& response);
    // Returns true with the service's answer in response; the session is closed.
    ZIR_API static bool finishSign(const std::string& signSid, std::string& response);
    // Returns true when the service took the digest; result gets the signActionId.
    ZIR_API static bool uploadDigest(const std::string& signSid, const std::string& signDigest,
                                     const std::map<std::string, long>& sealCountMap, bool borderSign,
                                     std::string& result, const std::string& fileName);
    // Returns true with the phone's detached PKCS#7 (Base64 DER) in p7SignResult.
    ZIR_API static bool getSignResult(const std::string& signSid, const std::string& signActionId,
                                      std::string& p7SignResult);
};
#endif
