// The softshe command line: parsed options and the commands.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace softshe::cli {

enum Exit { kOk = 0, kFailed = 1, kUsage = 2 };

// "--name value" options and "--flag" switches, declared per command so an
// unknown one is an error.
class Options {
public:
    bool parse(const std::vector<std::string>& argv, const std::set<std::string>& valued,
               const std::set<std::string>& flags, std::string& error);
    bool has(const std::string& name) const { return m_values.count(name) || m_flags.count(name); }
    std::string get(const std::string& name, const std::string& fallback = "") const;
    bool flag(const std::string& name) const { return m_flags.count(name) != 0; }

private:
    std::map<std::string, std::string> m_values;
    std::set<std::string> m_flags;
};

struct Command {
    const char* name;
    const char* usage;
    const char* help;  // what it does, options and defaults
    std::set<std::string> valued;
    std::set<std::string> flags;
    int (*run)(const Options&);
};

const std::vector<Command>& commands();

// Helpers shared by the commands.
std::string storeRoot(const Options& o);  // --dir, else the default store
bool readFile(const std::string& path, std::string& bytes);
// A PIN option's value; "-" reads one line from standard input.
bool pinOption(const Options& o, std::string& pin, std::string& error);
int fail(const std::string& message);  // prints "softshe: message", returns kFailed

int cmdInit(const Options& o);
int cmdMakeTestToken(const Options& o);
int cmdInfo(const Options& o);
int cmdDelete(const Options& o);

} // namespace softshe::cli
