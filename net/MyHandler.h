// MyHandler: reads a cloud answer as a flat set of string fields. Every object
// key, at any depth, becomes the current key; a string under one of the keys
// below replaces that field; everything else is passed over. The parse never
// stops on the handler's account.
#pragma once

#include <rapidjson/reader.h>

#include <string>

struct MyHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, MyHandler> {
    std::string currentKey;
    std::string result;
    std::string message;
    std::string digest;
    std::string key;
    std::string keys;
    std::string pubCert;
    std::string encCert;
    std::string encKey;

    bool Key(const char* s, rapidjson::SizeType n, bool copy);
    bool String(const char* s, rapidjson::SizeType n, bool copy);
    bool Default() { return true; }

    // Parses a response body into a fresh handler. An empty or all-blank body
    // is not parsed; a syntax error keeps whatever was captured before it. The
    // parse is iterative, so hostile nesting depth cannot exhaust the stack.
    static MyHandler Parse(const std::string& body);
};
