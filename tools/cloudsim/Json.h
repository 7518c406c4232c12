// JSON reading and writing helpers (rapidjson; the Writer escapes every text).
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <functional>
#include <string>

namespace cloudsim {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// {"code":code,"message":message, ...more}
inline std::string jsonAnswer(int code, const std::string& message,
                              const std::function<void(JsonWriter&)>& more = {})
{
    rapidjson::StringBuffer sb;
    JsonWriter w(sb);
    w.StartObject();
    w.Key("code");
    w.Int(code);
    w.Key("message");
    w.String(message.c_str(), static_cast<rapidjson::SizeType>(message.size()));
    if (more) more(w);
    w.EndObject();
    return sb.GetString();
}

inline void putString(JsonWriter& w, const char* key, const std::string& value)
{
    w.Key(key);
    w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// True when body is one JSON object.
inline bool parseObject(const std::string& body, rapidjson::Document& doc)
{
    doc.Parse(body.c_str(), body.size());
    return !doc.HasParseError() && doc.IsObject();
}

// The string member name of obj, or "" when absent or not a string.
inline std::string member(const rapidjson::Value& obj, const char* name)
{
    if (!obj.IsObject()) return {};
    auto it = obj.FindMember(name);
    if (it == obj.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

}  // namespace cloudsim
