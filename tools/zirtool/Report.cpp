/*
 * Turns every command outcome into exactly one report. Json collects object members in insertion
 * order as already-rendered JSON text, and Quote escapes strings for it. Context uses Json to
 * print a success or a Failure. In JSON mode, Ok, Fail and UsageError each write one object to
 * standard output that starts with the members ok, code, error and message, then the caller's
 * members. In text mode, success goes to standard output and a failure to standard error as one
 * line. LibraryFailure fills a Failure from the library's last error text, using the code and
 * English that ExplainLibraryText maps that text to.
 */
#include "Report.h"

#include <cstdio>
#include <iostream>

#include "Command.h"
#include "Explain.h"
#include "api/zir.h"

namespace zirtool {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Length(const std::string& s, size_t i)
{
    // Picks the sequence length from the lead byte: 0xF0 to 0xF4 gives 4, other bytes from 0xE0 up
    // give 3, and 0xC2 to 0xDF give 2. Anything else, including ASCII and continuation bytes,
    // gives 0.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the string counts as invalid, so the check never reads past
    // the end.
    if (n == 0 || i + n > s.size())
        return 0;
    // Each following byte must have the 10xxxxxx continuation form. For example, C3 A9 passes with
    // length 2, but C3 41 gives 0.
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

std::string Json::Quote(const std::string& s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (size_t n = utf8Length(s, i)) {
            out.append(s, i, n);
            // Skips the continuation bytes just copied; the loop's own increment moves past the
            // last one.
            i += n - 1;
        } else {
            out += "\\ufffd";  // a byte that is not UTF-8 (a file name, say)
        }
    }
    return out + "\"";
}

Json& Json::str(const std::string& key, const std::string& value)
{
    // Values are stored already rendered, so members() can join them without knowing their type.
    m_members.emplace_back(key, Quote(value));
    return *this;
}

Json& Json::num(const std::string& key, long long value)
{
    m_members.emplace_back(key, std::to_string(value));
    return *this;
}

Json& Json::boolean(const std::string& key, bool value)
{
    m_members.emplace_back(key, value ? "true" : "false");
    return *this;
}

Json& Json::raw(const std::string& key, const std::string& json)
{
    // The text is stored as given, so the caller must pass valid JSON, such as another Json's
    // object().
    m_members.emplace_back(key, json);
    return *this;
}

Json& Json::null(const std::string& key)
{
    m_members.emplace_back(key, "null");
    return *this;
}

// Joins members in insertion order with commas and without braces, so callers can splice them
// after other members. Keys are not checked for duplicates.
std::string Json::members() const
{
    std::string out;
    for (const auto& m : m_members)
        out += (out.empty() ? "" : ",") + Quote(m.first) + ":" + m.second;
    return out;
}

bool Context::json() const { return m_args.json; }

int Context::Ok(const std::string& message, const Json& fields, const std::string& text)
{
    if (json()) {
        Json head;
        head.boolean("ok", true).num("code", kCodeOk).str("error", "").str("message", message);
        // The fixed head members come first. The caller's fields follow after a comma only when
        // there are any, which gives one object on one line.
        std::cout << "{" << head.members() << (fields.empty() ? "" : "," + fields.members()) << "}\n";
    } else {
        // An empty text falls back to the message. A newline is added only when one is missing, so
        // multi-line text that already ends in a newline prints unchanged.
        const std::string& t = text.empty() ? message : text;
        std::cout << t << (t.empty() || t.back() != '\n' ? "\n" : "");
    }
    std::cout.flush();
    return kOk;
}

int Context::Fail(const Failure& f)
{
    if (json()) {
        Json head;
        head.boolean("ok", false).num("code", f.code).str("step", f.step).str("error", f.libraryText).str(
            "message", f.english);
        std::cout << "{" << head.members() << (f.extra.empty() ? "" : "," + f.extra.members()) << "}\n";
        std::cout.flush();
        return f.exit;
    }
    // For example, step "verify PIN", no library text, English "wrong PIN" and code 3 give
    // "zirtool: verify PIN failed: wrong PIN (code 3)". When there is library text, that text
    // leads and the English moves inside the parentheses.
    std::string line = "zirtool: " + (f.headline.empty() ? f.step + " failed" : f.headline) + ": ";
    if (f.libraryText.empty())
        line += f.english + " (code " + std::to_string(f.code) + ")";
    else
        line += f.libraryText + " (" + f.english + "; code " + std::to_string(f.code) + ")";
    std::cerr << line << "\n";
    return f.exit;
}

int Context::Usage(const std::string& why) { return UsageError(json(), m_args.command, why); }

int Context::Own(int code, const std::string& step, const std::string& english, const Json& extra)
{
    // The Failure keeps its default exit of 1 and has no library text, so the JSON error member is
    // empty.
    Failure f;
    f.code = code;
    f.step = step;
    f.english = english;
    f.extra = extra;
    return Fail(f);
}

Failure Context::LibraryFailure(const std::string& step, const std::string& english) const
{
    Failure f;
    f.step = step;
    // This is whatever text the library recorded last when this line runs, so LibraryFailure
    // belongs right after the failing call.
    f.libraryText = ZIRGetLastError();
    Explained e = ExplainLibraryText(f.libraryText);
    f.code = e.code;
    // A caller's English replaces the table's explanation, but the code still comes from the
    // table.
    f.english = english.empty() ? e.english : english;
    return f;
}

int Context::Library(const std::string& step, const std::string& english, const Json& extra)
{
    Failure f = LibraryFailure(step, english);
    f.extra = extra;
    return Fail(f);
}

int UsageError(bool json, const std::string& command, const std::string& why)
{
    // Names the command's own help when a command is known, else the general help; only text mode
    // shows this hint.
    const std::string help = command.empty() ? "zirtool --help" : "zirtool " + command + " --help";
    if (json) {
        Json j;
        j.boolean("ok", false).num("code", kCodeUsage).str("step", "usage").str("error", "").str("message", why);
        if (!command.empty())
            j.str("command", command);
        // Unlike Ok and Fail, this builds the whole object in one Json, adding the command name
        // only when one is known.
        std::cout << j.object() << "\n";
        std::cout.flush();
    } else {
        std::cerr << "zirtool: " << (command.empty() ? "" : command + ": ") << why << " (see " << help << ")\n";
    }
    return kUsage;
}

} // namespace zirtool
