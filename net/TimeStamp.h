// TimeStamp: RFC 3161 client. Builds the request (SHA-1 imprint, a 64-bit
// nonce whose DER INTEGER is 10 bytes, certificate requested), sends it to the
// time-stamp API and hands back the DER token (a CMS signed-data).
//
// A token is only handed back after the answer was checked: status granted,
// imprint and nonce equal to the request's, and the signature verifying up to
// the trust anchors (ZIR_TSA_TRUST_FILE when set, else ZIR_CA_BUNDLE, else the
// system store). All members are static; nothing here is shared between
// threads except the settings snapshot.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ts.h>

#include <string>

#include "core/ByteArray.h"
#include "core/CResult.h"

class TimeStamp {
public:
    // The described address; requests actually go where CHttpClient sends them.
    static std::string m_TimeStampServerUrl;

    static CResult GetTimeStamp(const ByteArray& content, ByteArray& token);
    static CResult CreateTSAQuery(const ByteArray& content, ByteArray& request);
    // Extracts the token without judging it (code 43 not a response, 44 no
    // token); for callers that check it themselves.
    static CResult GetTSFromResp(const ByteArray& response, ByteArray& token);
    // Extracts the token only if the response answers this request and is
    // signed by a trusted time-stamp authority; any failed check is code 44.
    static CResult GetTSFromResp(const ByteArray& response, const ByteArray& request, ByteArray& token);

    static TS_REQ* create_query(BIO* data, const char* digestHex, const EVP_MD* md, const char* policy,
                                int noNonce, int certReq);
    static int create_digest(BIO* data, const char* digestHex, const EVP_MD* md, unsigned char** out);
    static ASN1_INTEGER* create_nonce(int bits);
    static ASN1_OBJECT* txt2obj(const char* text);
    static CResult BIO2Byte(BIO* bio, ByteArray& out);
};
