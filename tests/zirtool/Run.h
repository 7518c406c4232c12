// Running zirtool (and the peers that check it) as a user does: a shell
// command with its standard input given, its standard output and error kept
// apart, and helpers to read its one JSON object.
#pragma once

#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "tests/support/TempDir.h"

namespace zttest {

struct Result {
    int rc = -1;
    std::string out, err;
};

inline std::string Q(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One shell command; `input` is its standard input (a file, so not a terminal).
inline Result Shell(const TempDir& dir, const std::string& command, const std::string& input = "")
{
    Result r;
    WriteFile(dir.file("stdin.txt"), input);
    const std::string err = dir.file("stderr.txt");
    FILE* p = popen((command + " < " + Q(dir.file("stdin.txt")) + " 2> " + Q(err)).c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFile(err);
    return r;
}

inline size_t Lines(const std::string& text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// True when `text` is exactly one JSON object on one line, with the members
// every zirtool answer carries: ok, a numeric code, error and message texts.
inline bool OneJsonAnswer(const std::string& text, rapidjson::Document& doc)
{
    if (Lines(text) != 1 || text.back() != '\n')
        return false;
    doc.Parse(text.c_str(), text.size() - 1);
    return !doc.HasParseError() && doc.IsObject() && doc.HasMember("ok") && doc["ok"].IsBool() &&
           doc.HasMember("code") && doc["code"].IsInt() && doc.HasMember("error") && doc["error"].IsString() &&
           doc.HasMember("message") && doc["message"].IsString();
}

inline std::string Str(const rapidjson::Value& v, const char* name)
{
    return v.HasMember(name) && v[name].IsString() ? v[name].GetString() : std::string();
}

} // namespace zttest
