// The mobile signing session: six operations on the cloud's mobile-seal
// service, each one POST of a JSON body with freshly signed headers to the
// mobile service address. The host drives the session (it takes the signSid
// and the signActionId from the answers) and reads the raw answers of the
// first four; only the digest upload and the sign result are read here.
//
// Bodies are written by rapidjson's Writer, so quotes, backslashes and control
// characters in the host's texts stay inside their JSON strings; member order
// and types are the service's: customerId travels as a decimal string,
// borderSign as the string "true"/"false", sealCountMap as an object of
// numbers in the map's key order ({} when empty).
//
// Threads: any API thread; nothing is kept between calls. The service address
// is copied under its lock whenever it is read (CHttpClient::GetMobileUrl).
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/QLogger.h"
#include "core/Settings.h"
#include "net/CHttp.h"
#include "net/CHttpClient.h"
#include "net/MobileAnswer.h"

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr int kSignResultAttempts = 21;
// The last answer goes to the log only this far: it is the service's text,
// not ours, and may be large.
constexpr size_t kLoggedBodyBytes = 1024;

void Put(JsonWriter& w, const char* name, const std::string& value)
{
    w.Key(name);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

std::string Text(const rapidjson::StringBuffer& buffer)
{
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string SidBody(const std::string& signSid)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Put(w, "signSid", signSid);
    w.EndObject();
    return Text(buffer);
}

// One signed POST to the mobile service; the answer body is appended to response.
bool Send(const char* path, const std::string& body, std::string& response)
{
    // One copy of the address: a concurrent setMobileUrl must not pair this
    // deployment's address with another deployment's key.
    const std::string url = CHttpClient::GetMobileUrl();
    CHttp http;
    return http.Posts(url + path, CHttpClient::MobileHeadersFor(url), body, response, nullptr) == 0;
}

// The raw-answer operations: out holds whatever body arrived, also on failure.
bool SendForBody(const char* path, const std::string& body, std::string& out)
{
    std::string response;
    bool ok = Send(path, body, response);
    out = std::move(response);
    return ok;
}

std::string ForLog(const std::string& body)
{
    if (body.size() <= kLoggedBodyBytes)
        return body;
    return body.substr(0, kLoggedBodyBytes) + "... (" + std::to_string(body.size()) + " bytes)";
}

} // namespace

bool CHttpClient::generateSignsid(const std::string& bizId, std::string& response, const std::string& title,
                                  const std::string& signName, const std::string& docId, long customerId,
                                  const std::string& userName, const std::string& callbackUrl,
                                  const std::string& previewUrl, const std::string& signIp)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Put(w, "bizId", bizId);
    Put(w, "title", title);
    Put(w, "signName", signName);
    Put(w, "docId", docId);
    Put(w, "customerId", std::to_string(customerId));
    Put(w, "userName", userName);
    Put(w, "callbackUrl", callbackUrl);
    Put(w, "previewUrl", previewUrl);
    Put(w, "signIp", signIp);
    w.EndObject();
    return SendForBody("/generate-signSid", Text(buffer), response);
}

bool CHttpClient::getSealslist(const std::string& signSid, std::string& response)
{
    return SendForBody("/get-sealList", SidBody(signSid), response);
}

bool CHttpClient::getSignStatus(const std::string& signSid, std::string& response)
{
    return SendForBody("/get/status", SidBody(signSid), response);
}

bool CHttpClient::finishSign(const std::string& signSid, std::string& response)
{
    return SendForBody("/finish-sign", SidBody(signSid), response);
}

bool CHttpClient::uploadDigest(const std::string& signSid, const std::string& signDigest,
                               const std::map<std::string, long>& sealCountMap, bool borderSign,
                               std::string& result, const std::string& fileName)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Put(w, "signSid", signSid);
    Put(w, "signDigest", signDigest);
    Put(w, "fileName", fileName);
    w.Key("sealCountMap");
    w.StartObject();
    for (const auto& seal : sealCountMap) {
        w.Key(seal.first.data(), static_cast<rapidjson::SizeType>(seal.first.size()));
        w.Int64(seal.second);
    }
    w.EndObject();
    Put(w, "borderSign", borderSign ? "true" : "false");
    w.EndObject();

    std::string response;
    if (!Send("/upload-digest", Text(buffer), response))
        return false;
    return ParseUploadAnswer(response, result);
}

bool CHttpClient::getSignResult(const std::string& signSid, const std::string& signActionId,
                                std::string& p7SignResult)
{
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Put(w, "signSid", signSid);
    Put(w, "signActionId", signActionId);
    w.EndObject();
    const std::string body = Text(buffer);
    const auto pause = std::chrono::milliseconds(Settings::Get()->mobilePollMs);

    std::string response;
    for (int attempt = 1; attempt <= kSignResultAttempts; ++attempt) {
        response.clear();
        // Each attempt is a new request with new headers, so a new nonce.
        if (Send("/get-signResult", body, response) && ParseSignResultAnswer(response, p7SignResult))
            return true;
        if (attempt < kSignResultAttempts)
            std::this_thread::sleep_for(pause);
    }
    ZLOG_DEBUG("mobile getSignResult error");
    ZLOG_DEBUG(ForLog(response));
    return false;
}
