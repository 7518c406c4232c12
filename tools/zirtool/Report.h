// How zirtool reports: one result per run. In text mode a success prints its
// lines on standard output and a failure one line on standard error; with
// --json exactly one JSON object goes to standard output on every path, with
// "ok", a numeric "code", the library's text ("error", empty when the library
// said nothing) and an English "message", plus the command's own members.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zirtool {

struct Args;

// Members of a JSON object, in the order added; values are already JSON.
class Json {
public:
    Json& str(const std::string& key, const std::string& value);
    Json& num(const std::string& key, long long value);
    Json& boolean(const std::string& key, bool value);
    Json& raw(const std::string& key, const std::string& json);
    Json& null(const std::string& key);
    bool empty() const { return m_members.empty(); }
    // "k":v,"k":v (no braces)
    std::string members() const;
    std::string object() const { return "{" + members() + "}"; }
    static std::string Quote(const std::string& text);

private:
    std::vector<std::pair<std::string, std::string>> m_members;
};

// A failed run.
struct Failure {
    int exit = 1;               // 1 the operation failed, 2 usage
    int code = 0;               // see Explain.h
    std::string step;           // what failed ("verify PIN", "read --in")
    std::string libraryText;    // ZIRGetLastError() when the library failed
    std::string english;        // short explanation
    Json extra;                 // further JSON members
    std::string headline;       // text mode: replaces "<step> failed"
};

class Context {
public:
    explicit Context(const Args& args) : m_args(args) {}
    const Args& args() const { return m_args; }
    bool json() const;

    // Success: `text` for humans (a final newline is added when missing; the
    // message when empty), or {"ok":true,"code":0,"error":"","message":...,fields}.
    int Ok(const std::string& message, const Json& fields = Json(), const std::string& text = "");
    int Fail(const Failure& f);
    // A bad or missing argument (exit 2).
    int Usage(const std::string& why);
    // zirtool's own failure (exit 1) with one of the codes of Explain.h.
    int Own(int code, const std::string& step, const std::string& english, const Json& extra = Json());
    // The library failed: its last-error text, the code and English for it
    // (`english` replaces the table's explanation when given).
    int Library(const std::string& step, const std::string& english = "", const Json& extra = Json());
    // The same as a Failure, for callers that add to it before reporting.
    Failure LibraryFailure(const std::string& step, const std::string& english = "") const;

private:
    const Args& m_args;
};

// A usage error before any command was chosen (unknown command or option).
int UsageError(bool json, const std::string& command, const std::string& why);

} // namespace zirtool
