// zirtool: a command line over the exported ZIR* functions, doing what a
// client does in the order a client does it. Each command group registers its
// commands from its own source file.
//
// Every command runs in two phases: first it checks all its arguments (option
// values, input files, output folders, PINs read from standard input or a
// prompt) without touching the token, then it opens the token (selects it,
// reads its certificate) and acts. So a typing mistake never costs a PIN try.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Report.h"

namespace zirtool {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// One option of a command: "--name VALUE" / "--name=VALUE", or a flag.
struct Option {
    std::string name;       // without the leading "--"
    std::string valueName;  // "FILE", "PIN"...; empty for a flag
    std::string help;       // one line
};

// A parsed command line. Options given twice keep the last value.
struct Args {
    std::string command;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    bool json = false;
    std::string device;  // --device ID, empty when not given

    bool has(const std::string& name) const { return values.count(name) || flags.count(name); }
    bool flag(const std::string& name) const { return flags.count(name) > 0; }
    std::string get(const std::string& name, const std::string& fallback = "") const;
};

struct Command {
    std::string name;
    std::string synopsis;  // one line: the options
    std::string summary;   // one line: what it does
    std::string details;   // further paragraphs of the command's --help (may be empty)
    std::vector<Option> options;
    std::function<int(Context&)> run;
};

// Adds a command; called from static registrars in the command files.
bool Register(Command c);
const std::map<std::string, Command>& Commands();

// zirtool links only the exported functions, so it carries its own Base64
// (decoding stops at padding; input comes from the library or the user's
// files) and its own wipe for PIN copies.
std::string EncodeBase64(const std::string& in);
std::string DecodeBase64(const std::string& in);
void WipeText(std::string& s);

} // namespace zirtool
