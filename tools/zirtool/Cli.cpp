// The command line: getopt_long conventions ("--opt value", "--opt=value",
// "--" ends the options), global options anywhere after the program name,
// a command's own options after the command, and nothing else: an unknown
// option, a missing value or an extra word is a one-line usage error (exit 2).
//
// One deliberate difference from getopt_long: a value option never takes a
// following word that starts with "--" as its value ("--pin --device X" is an
// error, not the PIN "--device"), so a slip of the keyboard cannot be sent to
// the token as a PIN; "--pin=--x" still passes such a value.
#include "Cli.h"

#include <iostream>
#include <sstream>

#include "Command.h"
#include "Explain.h"

#ifndef ZIR_VERSION
// The fallback version string used when the build defines none.
#define ZIR_VERSION "unknown"
#endif

namespace zirtool {

std::string Args::get(const std::string& name, const std::string& fallback) const
{
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
}

// A function-local static. It exists before the first Register call from any command file's static
// initializer, whatever order those files are initialized in.
static std::map<std::string, Command>& registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}

bool Register(Command c)
{
    // A second command with the same name replaces the first.
    registry()[c.name] = std::move(c);
    return true;
}

const std::map<std::string, Command>& Commands() { return registry(); }

namespace {

// These options are accepted before and after the command. parse looks them up first, so a command
// option with the same name is never reached.
const std::vector<Option>& globalOptions()
{
    static const std::vector<Option> options = {
        {"json", "", "print one JSON object on standard output, on success and on failure"},
        {"device", "ID", "work on the token with this device id instead of the current one"},
        {"help", "", "this help (also -h, and 'zirtool help COMMAND')"},
        {"version", "", "print the version"},
    };
    return options;
}

const Option* findOption(const std::vector<Option>& options, const std::string& name)
{
    for (const Option& o : options)
        if (o.name == name)
            return &o;
    return nullptr;
}

void optionLines(std::ostream& os, const std::vector<Option>& options)
{
    for (const Option& o : options) {
        std::string left = "--" + o.name + (o.valueName.empty() ? "" : " " + o.valueName);
        // Pads the option column to 24 characters, with at least one space. For example, "--device
        // ID" (11 characters) gets 13 spaces.
        os << "  " << left << std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') << o.help << "\n";
    }
}

std::string usageText()
{
    std::ostringstream os;
    os << "usage: zirtool [--json] [--device ID] COMMAND [options]\n"
          "       zirtool help [COMMAND] | --help | --version\n\n"
          "A command line over the token adapter library: every command calls the library's\n"
          "exported functions the way a client does (select the token, read its certificate,\n"
          "verify the PIN, then act), on the current token unless --device ID is given.\n\n"
          "Options of every command:\n";
    optionLines(os, globalOptions());
    os << "\nCommands:\n";
    for (const auto& c : Commands())
        os << "  " << c.first << (c.second.synopsis.empty() ? "" : " " + c.second.synopsis) << "\n      "
           << c.second.summary << "\n";
    os << "\nPINs: --pin PIN, or --pin - to read one line of standard input, or no --pin\n"
          "at all on a terminal to be asked without echo. Arguments are checked before the\n"
          "token is touched, so a mistake in them never uses up a PIN try.\n\n"
          "Exit status: 0 success, 1 the operation failed, 2 usage error.\n"
          "Failures print the library's text, an English explanation and a numeric code:\n"
          "the library's error code, or 901 no token, 902 PIN not verified, 903 not\n"
          "supported by the token, 910 usage, 911 cannot read a file, 912 cannot write a\n"
          "file, 913 input in the wrong format, 914 SKF library not loadable, 915 signature\n"
          "not valid, 916 the operation does not fit the token's key, 917 a cloud service\n"
          "refused or did not answer, 999 other library text.\n";
    return os.str();
}

std::string commandHelp(const Command& c)
{
    std::ostringstream os;
    os << "usage: zirtool " << c.name << " " << c.synopsis << "\n\n" << c.summary << "\n";
    if (!c.options.empty()) {
        os << "\nOptions:\n";
        optionLines(os, c.options);
    }
    if (!c.details.empty())
        os << "\n" << c.details << (c.details.back() == '\n' ? "" : "\n");
    os << "\nAlso: --json, --device ID, --help (zirtool --help for exit status and codes).\n";
    return os.str();
}

// With --json it prints one object with ok, code 0, an empty error, the message, and the text
// under `key`. Otherwise it prints only the text. It always returns kOk.
int printText(bool json, const std::string& message, const std::string& text, const std::string& key)
{
    if (json) {
        Json j;
        j.boolean("ok", true).num("code", kCodeOk).str("error", "").str("message", message).str(key, text);
        std::cout << j.object() << "\n";
    } else {
        std::cout << text;
    }
    std::cout.flush();
    return kOk;
}

struct Parsed {
    Args args;
    bool help = false;
    bool version = false;
    std::vector<std::string> words;  // after the command
};

// False with `why` set on a usage error.
bool parse(int argc, char** argv, Parsed& p, std::string& why)
{
    // Stays null until a registered command is seen. Until then only global options are found, and
    // the same holds for "help".
    const Command* command = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Any word not starting with '-', or a lone "-", is a positional word. Everything after
        // "--" is one as well.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            // The first positional becomes the command, but only before "--". After "--" even the
            // first word goes to `words`, which Run then reports as "no command given".
            if (p.args.command.empty() && !optionsEnded) {
                p.args.command = a;
                auto it = Commands().find(a);
                if (it != Commands().end())
                    command = &it->second;
                else if (a != "help") {
                    why = "unknown command '" + a + "'";
                    return false;
                }
            } else {
                p.words.push_back(a);
            }
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "-h") {
            p.help = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            why = "unknown option '" + a + "'";
            return false;
        }
        std::string name = a.substr(2), value;
        // For "--name=value", the value is everything after the first '='. For example,
        // "--pin=a=b" gives the name pin and the value "a=b".
        const bool inlineValue = name.find('=') != std::string::npos;
        if (inlineValue) {
            value = name.substr(name.find('=') + 1);
            name = name.substr(0, name.find('='));
        }
        const Option* o = findOption(globalOptions(), name);
        if (!o && command)
            o = findOption(command->options, name);
        if (!o) {
            why = "unknown option '--" + name + "'" +
                  (command || p.args.command == "help" ? "" : " (a command's options come after the command)");
            return false;
        }
        if (o->valueName.empty()) {
            // Flags reject "=value", so "--json=1" is an error.
            if (inlineValue) {
                why = "option '--" + name + "' takes no value";
                return false;
            }
            if (name == "json") p.args.json = true;
            else if (name == "help") p.help = true;
            else if (name == "version") p.version = true;
            else p.args.flags.insert(name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                why = "option '--" + name + "' needs a value (" + o->valueName + ")";
                return false;
            }
            const std::string next = argv[i + 1];
            // A following word that starts with "--" is refused as a value. Only the
            // "--name=VALUE" form can pass such a value.
            if (next.rfind("--", 0) == 0) {
                why = "option '--" + name + "' needs a value (" + o->valueName + "), got the option '" + next +
                      "' (write --" + name + "=VALUE for a value that starts with --)";
                return false;
            }
            value = next;
            ++i;
        }
        // An empty value, reachable as "--device=", is refused only for --device. Other options
        // keep an empty value.
        if (name == "device" && value.empty()) {
            why = "option '--device' needs a device id (zirtool list shows them)";
            return false;
        }
        if (name == "device")
            p.args.device = value;
        else
            p.args.values[name] = value;
    }
    return true;
}

// Scans the raw arguments up to "--" for --json. This lets a parse error hit before --json was
// reached still be reported as JSON.
bool wantsJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            break;
        if (a == "--json")
            return true;
    }
    return false;
}

} // namespace

std::string UsageText() { return usageText(); }

int Run(int argc, char** argv)
{
    Parsed p;
    std::string why;
    if (!parse(argc, argv, p, why)) {
        // Errors before the command was known name no command.
        const bool known = Commands().count(p.args.command) > 0;
        return UsageError(p.args.json || wantsJson(argc, argv), known ? p.args.command : "", why);
    }
    const bool json = p.args.json;
    // The order of checks decides which wins. --version beats the help command, and the help
    // command beats -h/--help, which prints a command's help when that command is registered.
    if (p.version)
        return printText(json, "zirtool " ZIR_VERSION, "zirtool " ZIR_VERSION "\n", "version");
    if (p.args.command == "help") {
        if (p.words.size() > 1)
            return UsageError(json, "", "help takes at most one command name");
        if (p.words.empty())
            return printText(json, "usage", usageText(), "usage");
        auto it = Commands().find(p.words[0]);
        if (it == Commands().end())
            return UsageError(json, "", "unknown command '" + p.words[0] + "'");
        return printText(json, "usage", commandHelp(it->second), "usage");
    }
    if (p.help) {
        auto it = Commands().find(p.args.command);
        return printText(json, "usage", it == Commands().end() ? usageText() : commandHelp(it->second), "usage");
    }
    if (p.args.command.empty()) {
        if (!json)
            std::cerr << usageText();
        return UsageError(json, "", "no command given");
    }
    // Commands take no positional words, so the first extra one is reported.
    if (!p.words.empty())
        return UsageError(json, p.args.command, "unexpected argument '" + p.words.front() + "'");
    Context ctx(p.args);
    // at() cannot throw here. parse only accepts a non-help command that is registered, and "help"
    // returned above.
    return Commands().at(p.args.command).run(ctx);
}

} // namespace zirtool
