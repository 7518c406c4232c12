// Test fixtures: a temporary folder removed with everything in it when the
// object goes, and a helper that runs a shell command and returns its output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace testsupport {

class TempDir {
public:
    explicit TempDir(const char* prefix = "zirtest")
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
        char* made = mkdtemp(&templ[0]);
        if (made)
            m_path = made;
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& content) const
    {
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }

private:
    std::string m_path;
};

struct CommandResult {
    int status = -1;     // exit code, -1 when it did not run or was killed
    std::string output;  // standard output (standard error is folded in with 2>&1 by the caller)
};

inline CommandResult runCommand(const std::string& command)
{
    CommandResult r;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe.get())) > 0)
        r.output.append(buf, n);
    int status = pclose(pipe.release());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace testsupport
