// The cloud validity check: one signed JSON request to the gateway and the
// walk over its answer. Any answer of another shape than the one read here
// (missing or mistyped members, an element that is not an object) counts as
// "no answer" (0); nothing in an answer can stop the process.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/QLogger.h"
#include "net/CHttp.h"
#include "net/CHttpClient.h"

namespace {

// kNoAnswer covers transport failures, malformed answers and unknown statuses alike. kCaNotTrusted
// is the only other constant result in this file; the remaining results come from statusTable.
constexpr int kNoAnswer = 0;
constexpr int kCaNotTrusted = 1;
// Longest part of an answer body written to the log.
constexpr size_t kLoggedBody = 4096;

// Builds one request for one certificate, shaped as
// {"validitySource":"UKEY","validityRequestList":[{"serialNo":…,"algorithm":…,"certBase64":…,"verifyTypeList":[three
// check names]}]}. The Writer escapes the caller's texts inside their JSON strings.
std::string RequestBody(const std::string& serialNo, const std::string& certBase64, const std::string& algorithm)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    auto text = [&writer](const std::string& s) {
        writer.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
    };
    writer.StartObject();
    writer.Key("validitySource");
    writer.String("UKEY");
    writer.Key("validityRequestList");
    writer.StartArray();
    writer.StartObject();
    writer.Key("serialNo");
    text(serialNo);
    writer.Key("algorithm");
    text(algorithm);
    writer.Key("certBase64");
    text(certBase64);
    writer.Key("verifyTypeList");
    writer.StartArray();
    for (const char* type : {"IS_ZIR_ISSUE", "CHECK_ROOT", "CHECK_OCSP"})
        writer.String(type);
    writer.EndArray();
    writer.EndObject();
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The status text the answer's "result" array decides on, "UNKNOWN" when no
// element carries one; or a final result (0 / 1) in `early`.
bool WalkResult(const rapidjson::Value& result, std::string& status, int& early)
{
    // Elements are read in order, and each must pass its checks before its status counts. A
    // non-object, or an existRootCert that is not true, gives 0. A trustCaIssue that is mistyped
    // gives 0, and one that is absent or false gives 1. The first element carrying
    // certCurrentStatus decides; an empty array, or one where no element has a status, gives
    // UNKNOWN.
    for (const auto& element : result.GetArray()) {
        if (!element.IsObject()) {
            ZLOG_DEBUG("/cert/validity answer element is not an object");
            early = kNoAnswer;
            return false;
        }
        auto root = element.FindMember("existRootCert");
        if (root == element.MemberEnd() || !root->value.IsBool() || !root->value.GetBool()) {
            early = kNoAnswer;
            return false;
        }
        auto trusted = element.FindMember("trustCaIssue");
        if (trusted != element.MemberEnd() && !trusted->value.IsBool()) {
            early = kNoAnswer;
            return false;
        }
        if (trusted == element.MemberEnd() || !trusted->value.GetBool()) {
            early = kCaNotTrusted;
            return false;
        }
        auto current = element.FindMember("certCurrentStatus");
        if (current != element.MemberEnd()) {
            if (!current->value.IsString()) {
                early = kNoAnswer;
                return false;
            }
            status.assign(current->value.GetString(), current->value.GetStringLength());
            return true;
        }
    }
    status = "UNKNOWN";
    return true;
}

} // namespace

int CHttpClient::CheckCertValidity(const std::string& serialNo, const std::string& certBase64,
                                   const std::string& algorithm)
{
    // Statuses map to 2 (NORMAL), 3 (UNKNOWN) and 4 (REVOKE); any other text falls to 0 below.
    // Example: a result of
    // [{"existRootCert":true,"trustCaIssue":true,"certCurrentStatus":"REVOKE"}] returns 4.
    const std::unordered_map<std::string, int> statusTable = {{"NORMAL", 2}, {"UNKNOWN", 3}, {"REVOKE", 4}};
    const std::string url = GatewayBase() + "/cert/ukey/app/check/cert/validity";
    std::string response;
    CHttp http;
    // Any nonzero return from Posts gives 0. getGWHeadInfo draws a new nonce on every call, so
    // each check carries fresh headers.
    if (http.Posts(url, getGWHeadInfo(), RequestBody(serialNo, certBase64, algorithm), response, nullptr) != 0) {
        ZLOG_DEBUG("/cert/validity Posts Failed");
        return kNoAnswer;
    }
    ZLOG_DEBUG("/cert/validity response:" << response.substr(0, kLoggedBody));

    rapidjson::Document doc;
    // Iterative: a deeply nested answer must not exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(response.c_str(), response.size());
    if (doc.HasParseError()) {
        ZLOG_DEBUG("/cert/validity Parse Failed");
        return kNoAnswer;
    }
    if (!doc.IsObject()) {
        ZLOG_DEBUG("/cert/validity answer is not an object");
        return kNoAnswer;
    }
    auto code = doc.FindMember("code");
    // code must be a JSON integer, so a code sent as a string or a double counts as no answer. A
    // nonzero code is logged with its message, when one is a string, and also gives 0.
    if (code == doc.MemberEnd() || !code->value.IsInt()) {
        ZLOG_DEBUG("/cert/validity answer without an integer code");
        return kNoAnswer;
    }
    if (code->value.GetInt() != 0) {
        auto message = doc.FindMember("message");
        std::string text = (message != doc.MemberEnd() && message->value.IsString())
                               ? std::string(message->value.GetString(), message->value.GetStringLength())
                               : std::string();
        ZLOG_DEBUG("/cert/validity error msg: " << text.substr(0, kLoggedBody));
        return kNoAnswer;
    }
    auto result = doc.FindMember("result");
    if (result == doc.MemberEnd() || !result->value.IsArray()) {
        ZLOG_DEBUG("/cert/validity answer without a result array");
        return kNoAnswer;
    }
    std::string status;
    // WalkResult sets early on each of its false returns.
    int early = kNoAnswer;
    if (!WalkResult(result->value, status, early))
        return early;
    auto it = statusTable.find(status);
    if (it == statusTable.end()) {
        // Only the first 64 characters of an unrecognised status reach the log.
        ZLOG_DEBUG("/cert/validity status not known: " << status.substr(0, 64));
        return kNoAnswer;
    }
    return it->second;
}
