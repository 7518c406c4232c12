#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include <streambuf>

#include <unistd.h>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {

std::string Args::get(const std::string& name, const std::string& fallback) const
{
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

static std::map<std::string, Command>& registry()
{
    static std::map<std::string, Command> commands;
    return commands;
}

bool Register(Command c)
{
    registry()[c.name] = std::move(c);
    return true;
}

const std::map<std::string, Command>& Commands() { return registry(); }

std::string JsonEscape(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out;
}

int Fail(const Args& a, const std::string& what)
{
    std::string err = ZIRGetLastError();
    if (a.json)
        std::cout << "{\"ok\":false,\"step\":\"" << JsonEscape(what) << "\",\"error\":\"" << JsonEscape(err) << "\"}\n";
    else
        std::cerr << "zirtool: " << what << " failed: " << err << "\n";
    return kFailed;
}

std::string ReadFileOrEmpty(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ok = in.good();
    if (ok) {
        ss << in.rdbuf();
        ok = !in.bad();
    }
    return ss.str();
}

bool WriteFileAtomic(const std::string& path, const std::string& bytes)
{
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out.good()) {
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

static void usage(std::ostream& os)
{
    os << "usage: zirtool [--json] COMMAND [options]\n\n"
          "A command line over the token adapter library: every command calls the\n"
          "library's exported functions, on the current token unless --device ID is given.\n"
          "Exit codes: 0 success, 1 the operation failed (the library's error is printed), 2 usage.\n\n"
          "Commands:\n";
    for (const auto& c : Commands())
        os << "  " << c.first << " " << c.second.usage << "\n      " << c.second.summary << "\n";
}

} // namespace zirtool

namespace {

// Writes to a file descriptor: zirtool's own output channel.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : m_fd(fd) {}

protected:
    int overflow(int c) override
    {
        if (c == EOF)
            return 0;
        char ch = static_cast<char>(c);
        return ::write(m_fd, &ch, 1) == 1 ? c : EOF;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::streamsize done = 0;
        while (done < n) {
            ssize_t w = ::write(m_fd, s + done, static_cast<size_t>(n - done));
            if (w <= 0)
                break;
            done += w;
        }
        return done;
    }

private:
    int m_fd;
};

// The library prints a few diagnostics to standard output, some while it is
// being loaded. zirtool keeps standard output for its own results (so
// "--json" output stays parseable): the original descriptor is saved and
// descriptor 1 points at standard error. On ELF systems this runs from
// .preinit_array, before any shared library's initialisers; elsewhere from
// main, after them.
int g_resultsFd = -1;

void separateDiagnostics()
{
    if (g_resultsFd >= 0)
        return;
    g_resultsFd = dup(STDOUT_FILENO);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

#if defined(__ELF__)
__attribute__((section(".preinit_array"), used)) void (*const g_preinit)() = separateDiagnostics;
#endif

} // namespace

int main(int argc, char** argv)
{
    using namespace zirtool;
    separateDiagnostics();
    // Never destroyed: the standard streams are flushed after main's statics
    // are gone, and std::cout must not point at a destroyed buffer then.
    static FdBuf* results = new FdBuf(g_resultsFd);
    std::cout.rdbuf(results);
    Args args;
    std::string command;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            if (!command.empty() && Commands().count(command)) {
                const auto& c = Commands().at(command);
                std::cout << "usage: zirtool " << c.name << " " << c.usage << "\n" << c.summary << "\n";
            } else {
                usage(std::cout);
            }
            return kOk;
        }
        if (a == "--json") {
            args.json = true;
        } else if (a.rfind("--", 0) == 0) {
            std::string name = a.substr(2);
            if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
                args.options[name] = argv[++i];
            else
                args.options[name] = "";
        } else if (command.empty()) {
            command = a;
        } else {
            args.positional.push_back(a);
        }
    }
    auto it = Commands().find(command);
    if (it == Commands().end()) {
        if (!command.empty())
            std::cerr << "zirtool: unknown command '" << command << "'\n";
        usage(std::cerr);
        return kUsage;
    }
    if (args.has("device")) {
        std::string id = args.get("device");
        if (!ZIRChangeCurrentDeviceId(id))
            return Fail(args, "select device");
    }
    return it->second.run(args);
}
