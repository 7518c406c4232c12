// Certificate service client: applications, downloads, the time-stamp API and
// CRL downloads. Bodies are written by rapidjson's Writer (so every value is
// escaped), query values are percent-encoded, and answers are read by the
// flat MyHandler. The service's own message text goes to the log only.
#include "net/CHttpClient.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

#include "core/QLogger.h"
#include "core/Settings.h"
#include "core/utils.h"
#include "net/CHttp.h"
#include "net/MyHandler.h"
#include "net/UrlSuffix.h"

namespace {

// Tag passed to every CResult::Fail in this file, next to the operation name and a fixed number
// that tells the failure sites apart.
const char kFile[] = "HttpClient";
const std::vector<std::string> kJsonHeaders = {"Content-Type: application/json"};

// Set only after CHttp::GlobalInit returned 0. GlobalInit keeps the result of its single
// curl_global_init call, so a failed first initialisation makes every later InitCurl fail as well.
std::atomic<bool> g_curlInitialised{false};

// Threads: API callers set and read the mobile address; one lock guards it.
std::mutex g_mobileMutex;
std::string g_mobileUrl; // empty: the default, built from the settings

using Members = std::vector<std::pair<const char*, std::string>>;

// One flat object of string members, in the given order. A value is taken up
// to its first zero character, as the service has always received it.
std::string WriteJson(const Members& members)
{
    // rapidjson's Writer escapes keys and values. For example, {{"a", "x\"y"}} becomes
    // {"a":"x\"y"}, and the members keep the vector's order.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& m : members) {
        writer.Key(m.first);
        writer.String(m.second.c_str());
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void AddIfSet(Members& members, const char* name, const std::string& value)
{
    // Optional members are left out of the body entirely rather than sent empty. An empty orderId
    // gives no "orderId" key at all.
    if (!value.empty())
        members.emplace_back(name, value);
}

// The host name up to and including its final dot; the suffix follows it.
std::string HostPrefix(const std::string& host)
{
    // For example, "svc.zone.net" gives "svc.zone." and a host without a dot such as "localhost"
    // gives "localhost.", so the suffix that follows replaces the last label.
    size_t dot = host.rfind('.');
    return dot == std::string::npos ? host + "." : host.substr(0, dot + 1);
}

struct Answer {
    bool transferred = false;
    MyHandler fields;
};

// The common request pattern: JSON POST, transfer failure -> 34, anything
// but message "SUCCESS" -> refusedCode. On success the parsed answer is kept.
CResult PostJson(const char* op, const std::string& url, const std::string& body, int refusedCode,
                 int transferLine, int refusedLine, MyHandler& answer)
{
    // The caller's CA file is nullptr here, so trust comes from the CA bundle setting or the
    // system bundle. Any non-zero curl code is a transfer failure (34). The HTTP status itself is
    // never looked at; only the parsed message decides.
    ZLOG_DEBUG("start " << op << " " << url);
    std::string response;
    CHttp http;
    int rc = http.Posts(url, kJsonHeaders, body, response, nullptr);
    if (rc != 0) {
        ZLOG_ERROR(op << ": request failed, curl code " << rc);
        return CResult::Fail(34, kFile, op, transferLine);
    }
    // The parse result is assigned before the message check, but callers read answer only after
    // r.ok().
    answer = MyHandler::Parse(response);
    if (answer.message != "SUCCESS") {
        ZLOG_ERROR(op << ": service refused, message \"" << answer.message << "\"");
        return CResult::Fail(refusedCode, kFile, op, refusedLine);
    }
    return CResult();
}

} // namespace

std::string CHttpClient::GetUrl()
{
    return GetCloudUrlSuffix();
}

void CHttpClient::SetUrl(const std::string& suffix)
{
    SetCloudUrlSuffix(suffix);
}

std::string CHttpClient::GetMobileUrl()
{
    {
        // Only the copy of an explicit address is taken under the lock. The default is rebuilt
        // from the current settings on each call, so a changed gatewayHost shows up at once.
        std::lock_guard<std::mutex> lock(g_mobileMutex);
        if (!g_mobileUrl.empty())
            return g_mobileUrl;
    }
    return "https://" + HostPrefix(Settings::Get()->gatewayHost) + "com/app/cert/mobileSeal";
}

void CHttpClient::setMobileUrl(const std::string& suffix)
{
    // A refused suffix changes nothing: neither the mobile address nor the cloud suffix is
    // touched.
    if (!IsDomainSuffix(suffix)) {
        ZLOG_ERROR("mobile service suffix refused (not a domain-name fragment)");
        return;
    }
    std::string url = "https://" + HostPrefix(Settings::Get()->gatewayHost) + suffix + "/app/cert/mobileSeal";
    {
        std::lock_guard<std::mutex> lock(g_mobileMutex);
        g_mobileUrl = url;
    }
    // The same suffix also becomes the cloud suffix, so later CloudApiBase and GatewayBase
    // addresses point at the same domain as the mobile service.
    SetCloudUrlSuffix(suffix);
}

std::string CHttpClient::CloudApiBase()
{
    return "https://" + HostPrefix(Settings::Get()->cloudApiHost) + GetCloudUrlSuffix();
}

std::string CHttpClient::GatewayBase()
{
    return "https://" + HostPrefix(Settings::Get()->gatewayHost) + GetCloudUrlSuffix();
}

std::string CHttpClient::TimeStampUrl()
{
    // Unlike the other bases, the time-stamp host is used whole, with no prefix cut and no suffix
    // added.
    return "https://" + Settings::Get()->tsaHost + "/timestamp/get";
}

bool CHttpClient::IsCurlInitialised()
{
    return g_curlInitialised;
}

CResult CHttpClient::InitCurl()
{
    // Two threads may both pass this check. GlobalInit still runs curl_global_init only once, and
    // both then see its cached result.
    if (g_curlInitialised)
        return CResult();
    if (CHttp::GlobalInit() != 0)
        return CResult::Fail(32, kFile, "InitCurl", 118);
    g_curlInitialised = true;
    return CResult();
}

CResult CHttpClient::RequestCert(std::string& p10, const std::string& deviceId, const std::string& name,
                                 const std::string& docID, const std::string& telephone,
                                 const std::string& email, const std::string& validity,
                                 const std::string& orderId, const std::string& caType,
                                 const std::string& platformName, const std::string& customerId)
{
    // Member order here is the order in the JSON body. tenantType is fixed to CORPORATE, and the
    // four optional members follow only when non-empty.
    Members m = {{"name", name},     {"tenantType", "CORPORATE"}, {"telephone", telephone},
                 {"p10", p10},       {"deviceId", deviceId},      {"docID", docID},
                 {"email", email},   {"validity", validity}};
    AddIfSet(m, "orderId", orderId);
    AddIfSet(m, "caType", caType);
    AddIfSet(m, "platformName", platformName);
    AddIfSet(m, "customerId", customerId);
    MyHandler answer;
    return PostJson("RequestCert", CloudApiBase() + "/cert/ukey/apply/signature", WriteJson(m), 35, 180,
                    188, answer);
}

CResult CHttpClient::PersonalRequestCert(std::string& p10, const std::string& deviceId,
                                         const std::string& name, const std::string& docID,
                                         const std::string& telephone, const std::string&,
                                         const std::string& validity, const std::string& orderId,
                                         const std::string& caType, const std::string& platformName,
                                         const std::string& customerId)
{
    // Same endpoint as RequestCert; the request differs by tenantType PERSONAL and its member set.
    Members m = {{"tenantType", "PERSONAL"}, {"name", name}, {"telephone", telephone},
                 {"docID", docID},           {"p10", p10},   {"deviceId", deviceId},
                 {"validity", validity}};
    AddIfSet(m, "orderId", orderId);
    AddIfSet(m, "caType", caType);
    AddIfSet(m, "platformName", platformName);
    AddIfSet(m, "customerId", customerId);
    MyHandler answer;
    return PostJson("PersonalRequestCert", CloudApiBase() + "/cert/ukey/apply/signature", WriteJson(m), 35,
                    289, 294, answer);
}

CResult CHttpClient::RequestCertOnGW(std::string& p10, const std::string& deviceId, std::string& name,
                                     std::string& docId, std::string& tenantType,
                                     std::string& customerId, std::string& caType,
                                     std::string& validity, std::string& orderId,
                                     std::string& contact, std::string& ukeyOrderCertId)
{
    // All eleven members are always sent, empty ones included, unlike the optional handling in
    // RequestCert.
    Members m = {{"deviceId", deviceId}, {"docId", docId},       {"name", name},
                 {"tenantType", tenantType}, {"customerId", customerId}, {"caType", caType},
                 {"validity", validity}, {"p10", p10},           {"orderId", orderId},
                 {"contact", contact},   {"ukeyOrderCertId", ukeyOrderCertId}};
    MyHandler answer;
    return PostJson("RequestCertOnGW", GatewayBase() + "/common/ukey/applyukeycert", WriteJson(m), 35, 230,
                    236, answer);
}

CResult CHttpClient::RequestDoubleCert(std::string& p10, const std::string& deviceId, std::string& orderId)
{
    Members m = {{"deviceId", deviceId}, {"p10", p10}, {"orderId", orderId}};
    MyHandler answer;
    return PostJson("RequestDoubleCert", CloudApiBase() + "/private/ukey/order/applycert", WriteJson(m), 35,
                    445, 453, answer);
}

CResult CHttpClient::DnowLoadCert(std::string& certificate, const std::string& deviceId,
                                  const std::string& orderId, const std::string& sealId)
{
    // Query values are percent-encoded. If Escape fails it returns an empty string, so that
    // parameter is sent empty. sealId is appended only together with a non-empty orderId, even
    // when sealId itself is empty.
    std::string url = CloudApiBase() + "/cert/ukey/download?deviceId=" + CHttp::Escape(deviceId);
    if (!orderId.empty())
        url += "&orderId=" + CHttp::Escape(orderId) + "&sealId=" + CHttp::Escape(sealId);
    MyHandler answer;
    // This POST has an empty body; the whole request is carried in the query. Download refusals
    // use code 36, whereas applications use 35.
    CResult r = PostJson("DnowLoadCert", url, std::string(), 36, 315, 321, answer);
    if (r.ok())
        certificate = answer.result;
    return r;
}

CResult CHttpClient::DnowLoadCertOnGW(const std::string& deviceId, const std::string& orderId,
                                      std::string& contact, std::string& ukeyOrderCertId,
                                      std::string& certificate)
{
    Members m = {{"orderId", orderId}, {"contact", contact}, {"ukeyOrderCertId", ukeyOrderCertId},
                 {"deviceId", deviceId}};
    MyHandler answer;
    CResult r = PostJson("DnowLoadCertOnGW", GatewayBase() + "/common/ukey/downloadukeycert", WriteJson(m),
                         36, 350, 356, answer);
    if (r.ok())
        certificate = answer.result;
    return r;
}

CResult CHttpClient::DnowLoadDoubleCert(const std::string& deviceId, std::string& signCert,
                                        std::string& encCert, std::string& encKey)
{
    Members m = {{"deviceId", deviceId}};
    MyHandler answer;
    CResult r = PostJson("DnowLoadDoubleCert", CloudApiBase() + "/private/ukey/order/download", WriteJson(m),
                         36, 378, 386, answer);
    if (!r.ok())
        return r;
    // The outputs are overwritten before the completeness check, so on the 36 failure below they
    // hold whatever partial fields the answer carried.
    signCert = answer.pubCert;
    encCert = answer.encCert;
    encKey = answer.encKey;
    if (signCert.empty() || encCert.empty() || encKey.empty()) {
        ZLOG_ERROR("DnowLoadDoubleCert: answer lacks a certificate or the key");
        return CResult::Fail(36, kFile, "DnowLoadDoubleCert", 393);
    }
    return r;
}

CResult CHttpClient::GetTimeStamp(const ByteArray& request, ByteArray& response)
{
    ZLOG_DEBUG("start GetTimeStamp");
    // The milliseconds since the epoch are sent as a decimal string in x-zir-timestamp. The token
    // is the MD5 of that string followed by tsaSalt, so both headers must come from the same t.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::string t = std::to_string(ms);
    std::string token = md5(ByteArray(t + Settings::Get()->tsaSalt));
    std::vector<std::string> headers = {"x-zir-timestamp:" + t, "x-zir-timestamp-token:" + token,
                                        "Content-Type: application/json;charset=UTF-8",
                                        "Cache-Control: no-cache"};
    CHttp http;
    // The DER bytes go out as the body and the answer bytes come back as received. A curl code of
    // 0 means success here, whatever the HTTP status or content; TimeStamp does the checking.
    int rc = http.Posts(TimeStampUrl(), headers, request, response, nullptr);
    if (rc != 0) {
        ZLOG_ERROR("GetTimeStamp: request failed, curl code " << rc);
        return CResult::Fail(42, kFile, "GetTimeStamp", 417);
    }
    return CResult();
}

bool CHttpClient::GetCRLData(const std::string& address, std::string& body)
{
    std::vector<std::string> headers = {"Content-Type: application/x-www-form-urlencoded",
                                        "Cache-Control: no-cache"};
    // CRL downloads are bounded like OCSP queries, not like cloud requests.
    const long setting = Settings::Get()->ocspTimeoutMs;
    // A non-positive OCSP time-out setting falls back to 10000 ms. The one value bounds both the
    // connect phase and the whole transfer.
    const long timeoutMs = setting > 0 ? setting : 10000;
    CHttp http;
    http.SetTimeouts(timeoutMs, timeoutMs);
    // body is appended to, not replaced. True means only that curl returned 0, so an HTTP error
    // page also counts as success.
    return http.Gets(address, headers, body, nullptr) == 0;
}
