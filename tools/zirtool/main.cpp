// zirtool's process set-up: standard output is kept for zirtool's results.
#include <cstdio>
#include <iostream>
#include <streambuf>

#include <unistd.h>

#include "Cli.h"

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

// The library can be told (ZIR_STDOUT_DIAGNOSTICS=1) to print diagnostics on
// standard output, some while it is being loaded. zirtool keeps standard
// output for its own results (so "--json" output stays parseable): the
// original descriptor is saved and descriptor 1 points at standard error. On
// ELF systems this runs from .preinit_array, before any shared library's
// initialisers; elsewhere from main, after them.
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
    separateDiagnostics();
    // Never destroyed: the C++ runtime flushes std::cout at exit, after the
    // function-local statics of main are gone.
    static FdBuf* const results = new FdBuf(g_resultsFd);
    std::cout.rdbuf(results);
    return zirtool::Run(argc, argv);
}
