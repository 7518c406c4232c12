// zirtool: a thin command line over the exported ZIR* functions.
// Each command group registers its commands from its own source file.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zirtool {

// Parsed "--name value" options and "--flag" switches, plus positionals.
struct Args {
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    bool json = false;
    bool has(const std::string& name) const { return options.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
};

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

struct Command {
    std::string name;
    std::string usage;   // one line: arguments
    std::string summary; // one line: what it does
    std::function<int(const Args&)> run;
};

// Adds a command; called from static registrars in the command files.
bool Register(Command c);
const std::map<std::string, Command>& Commands();

// Output helpers: plain text or one JSON object per command.
std::string JsonEscape(const std::string& s);
int Fail(const Args& a, const std::string& what); // prints the library's last error
std::string ReadFileOrEmpty(const std::string& path, bool& ok);
bool WriteFileAtomic(const std::string& path, const std::string& bytes);

// zirtool links only the exported functions, so it carries its own Base64
// (decoding stops at padding; input comes from the library or the user's
// files) and its own wipe for PIN copies.
std::string EncodeBase64(const std::string& in);
std::string DecodeBase64(const std::string& in);
void WipeText(std::string& s);

} // namespace zirtool
