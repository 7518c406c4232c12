/*
 * Collects chosen string values from a JSON body through rapidjson's SAX reader. Key remembers the
 * latest object key, String stores the value in the matching field, and Default accepts every
 * other event and ignores it.
 */
#include "net/MyHandler.h"

bool MyHandler::Key(const char* s, rapidjson::SizeType n, bool)
{
    currentKey.assign(s, n);
    return true;
}

bool MyHandler::String(const char* s, rapidjson::SizeType n, bool)
{
    std::string* field = nullptr;
    // currentKey is never cleared when an object or array ends. So each string in an array under a
    // listed key overwrites that field in turn, and the last one stays.
    if (currentKey == "result")
        field = &result;
    else if (currentKey == "message")
        field = &message;
    else if (currentKey == "digest")
        field = &digest;
    else if (currentKey == "key")
        field = &key;
    else if (currentKey == "keys")
        field = &keys;
    else if (currentKey == "pubCert")
        field = &pubCert;
    else if (currentKey == "encCert")
        field = &encCert;
    else if (currentKey == "encKey")
        field = &encKey;
    if (field)
        field->assign(s, n);
    return true;
}

MyHandler MyHandler::Parse(const std::string& body)
{
    MyHandler handler;
    if (body.find_first_not_of(" \t\r\n") == std::string::npos)
        return handler;
    rapidjson::Reader reader;
    rapidjson::StringStream in(body.c_str());
    reader.Parse<rapidjson::kParseIterativeFlag>(in, handler);
    return handler;
}
