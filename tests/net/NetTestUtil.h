// Small helpers for the network tests: a temporary folder removed with its
// contents, writing files, and running a command line (openssl as the
// independent peer) with its output captured.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace testsupport {

class TempFolder {
public:
    explicit TempFolder(const char* prefix)
    {
        std::string templ = std::string("/tmp/") + prefix + ".XXXXXX";
        if (mkdtemp(&templ[0]))
            m_path = templ;
    }
    ~TempFolder()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name), std::ios::binary | std::ios::trunc) << content;
        return file(name);
    }

private:
    std::string m_path;
};

struct CommandResult {
    int status = -1;     // exit code, -1 when it did not run or was killed
    std::string output;  // standard output (fold standard error in with 2>&1)
};

inline CommandResult runCommand(const std::string& command)
{
    CommandResult r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        r.output.append(buf, n);
    int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
