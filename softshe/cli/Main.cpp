// softshe: administration of the software second-kind token.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "softshe/cli/Cli.h"
#include "softshe/common/Secure.h"
#include "softshe/store/TokenStore.h"

namespace softshe::cli {

// Every argument must start with --. Flags are matched before valued names, and a valued option
// takes the next argument whatever it is, so "--pin --dir" stores "--dir" as the PIN. A repeated
// option keeps its last value.
bool Options::parse(const std::vector<std::string>& argv, const std::set<std::string>& valued,
                    const std::set<std::string>& flags, std::string& error)
{
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a.rfind("--", 0) != 0) {
            error = "unexpected argument '" + a + "'";
            return false;
        }
        const std::string name = a.substr(2);
        if (flags.count(name)) {
            m_flags.insert(name);
        } else if (valued.count(name)) {
            if (i + 1 >= argv.size()) {
                error = "option --" + name + " needs a value";
                return false;
            }
            m_values[name] = argv[++i];
        } else {
            error = "unknown option --" + name;
            return false;
        }
    }
    return true;
}

// Returns fallback for any name with no value, which includes every flag.
std::string Options::get(const std::string& name, const std::string& fallback) const
{
    auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

std::string storeRoot(const Options& o)
{
    return o.has("dir") ? o.get("dir") : TokenStore::defaultRoot();
}

// Reads the whole file in binary. A path that does not open, or a stream left bad, gives false; an
// empty file gives true with empty bytes.
bool readFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
    return !in.bad();
}

// The length check runs after standard input is read and counts bytes: "-" followed by a
// five-character line fails, while a six-character line passes. getline drops the newline, and an
// empty input gives an empty PIN, which fails.
bool pinOption(const Options& o, std::string& pin, std::string& error)
{
    pin = o.get("pin");
    if (pin == "-") {
        pin.clear();
        std::getline(std::cin, pin);
    }
    if (pin.size() < 6 || pin.size() > 64) {
        error = "the PIN must be 6 to 64 characters";
        return false;
    }
    return true;
}

int fail(const std::string& message)
{
    std::cerr << "softshe: " << message << "\n";
    return kFailed;
}

const std::vector<Command>& commands()
{
    // Built once, on the first call. Each Command's valued and flags sets are the only options
    // Options::parse accepts for that command.
    static const std::vector<Command> list = {
        {"init", "--cert FILE --key FILE --pin PIN [--stamp FILE] [--dir DIR]",
         "Creates the token from a certificate and its private key (PEM or DER; an\n"
         "RSA key of 1024 to 4096 bits or an SM2 key). The key is sealed under the\n"
         "PIN (6 to 64 characters; \"-\" reads it from standard input). --stamp adds\n"
         "a stamp image (at most 4 MiB). Refuses to replace an existing token.",
         {"cert", "key", "pin", "stamp", "dir"}, {}, cmdInit},
        {"make-test-token",
         "--type rsa|sm2 [--pin P] [--stamp FILE] [--ca-key K --ca-cert C] [--cn NAME]\n"
         "                [--person-code TEXT] [--org-code TEXT] [--cert-out FILE] [--dir DIR]",
         "Creates a token with a new key pair (RSA 2048 or SM2) and a certificate,\n"
         "self-signed or issued by the CA given as PEM key and certificate (RSA\n"
         "certificates signed with SHA-256, SM2 ones with SM3 and the id\n"
         "1234567812345678). The certificate carries the person data as UTF8String\n"
         "extensions: --person-code (1.2.156.112570.11.210, default\n"
         "\"softshe-person-0001\") and --org-code (1.2.156.10260.4.1.2, default\n"
         "\"91000000SOFTSHE01X\"). Defaults: PIN 36925814, CN \"softshe test token\".\n"
         "--cert-out writes the certificate as PEM.",
         {"type", "pin", "stamp", "ca-key", "ca-cert", "cn", "person-code", "org-code", "cert-out", "dir"},
         {},
         cmdMakeTestToken},
        {"info", "[--json] [--dir DIR]",
         "Shows the token: key type, device id (the certificate's serial number in\n"
         "upper-case hex), subject, issuer, validity, the two person-data\n"
         "extensions and the stamp size. Needs no PIN.",
         {"dir"}, {"json"}, cmdInfo},
        {"delete", "[--dir DIR]", "Deletes the token from the store.", {"dir"}, {}, cmdDelete},
    };
    return list;
}

} // namespace softshe::cli

namespace {

void usage(std::ostream& os)
{
    os << "usage: softshe COMMAND [options]   (softshe COMMAND --help for each)\n\n"
          "Administers the software second-kind token kept in a store folder: --dir DIR,\n"
          "else $ZIR_SOFTSHE_DIR, else $HOME/.softshe. Exit codes: 0 success, 1 failure,\n"
          "2 usage.\n\nCommands:\n";
    for (const auto& c : softshe::cli::commands())
        os << "  softshe " << c.name << " " << c.usage << "\n";
}

} // namespace

// argv[1] selects the command. No arguments at all is a usage error, while --help, -h or help as
// the command prints usage to standard output and succeeds.
int main(int argc, char** argv)
{
    using namespace softshe::cli;
    if (argc < 2) {
        usage(std::cerr);
        return kUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        usage(std::cout);
        return kOk;
    }
    for (const auto& c : commands()) {
        if (name != c.name)
            continue;
        std::vector<std::string> args(argv + 2, argv + argc);
        // --help or -h anywhere after the command shows that command's help before parsing, so
        // even "softshe init --pin --help" prints help instead of taking --help as the PIN.
        for (const auto& a : args) {
            if (a == "--help" || a == "-h") {
                std::cout << "usage: softshe " << c.name << " " << c.usage << "\n\n" << c.help << "\n";
                return kOk;
            }
        }
        Options o;
        std::string error;
        if (!o.parse(args, c.valued, c.flags, error)) {
            std::cerr << "softshe " << c.name << ": " << error << "\nusage: softshe " << c.name << " " << c.usage
                      << "\n";
            return kUsage;
        }
        // The command's return value becomes the exit code.
        return c.run(o);
    }
    // A name that matches no command prints usage to standard error and exits with kUsage.
    std::cerr << "softshe: unknown command '" << name << "'\n";
    usage(std::cerr);
    return kUsage;
}
