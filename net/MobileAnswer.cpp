/*
 * Turns the mobile-seal service's raw answers into the two values the signing session needs, with
 * one shared parse step and two member helpers. An output is assigned only after every check has
 * passed, so a refused answer leaves the caller's string as it was.
 */
#include "net/MobileAnswer.h"

#include <rapidjson/document.h>

#include <utility>

namespace {

// The body as a JSON object, or false.
bool ParseObject(const std::string& body, rapidjson::Document& doc)
{
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    return !doc.HasParseError() && doc.IsObject();
}

// The string member name of object v, or null when it is missing or not a string.
const rapidjson::Value* StringMember(const rapidjson::Value& v, const char* name)
{
    auto it = v.FindMember(name);
    return (it != v.MemberEnd() && it->value.IsString()) ? &it->value : nullptr;
}

std::string Text(const rapidjson::Value& s)
{
    return std::string(s.GetString(), s.GetStringLength());
}

} // namespace

bool ParseUploadAnswer(const std::string& body, std::string& signActionId)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc))
        return false;
    auto code = doc.FindMember("code");
    // A negative, fractional or string code is refused just like a nonzero one.
    if (code == doc.MemberEnd() || !code->value.IsUint() || code->value.GetUint() != 0)
        return false;
    const rapidjson::Value* result = StringMember(doc, "result");
    if (!result)
        return false;
    signActionId = Text(*result);
    return true;
}

bool ParseSignResultAnswer(const std::string& body, std::string& p7)
{
    rapidjson::Document doc;
    if (!ParseObject(body, doc))
        return false;
    const rapidjson::Value* message = StringMember(doc, "message");
    // The comparison is exact and case-sensitive, so "success" is refused.
    if (!message || Text(*message) != "SUCCESS")
        return false;
    auto result = doc.FindMember("result");
    if (result == doc.MemberEnd() || !result->value.IsObject())
        return false;
    const rapidjson::Value* sig = StringMember(result->value, "p7SignResult");
    if (!sig)
        return false;
    std::string text = Text(*sig);
    // The literal text null is treated as not ready, the same as an empty signature.
    if (text.empty() || text == "null")
        return false;
    p7 = std::move(text);
    return true;
}
