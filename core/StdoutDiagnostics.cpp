#include "core/StdoutDiagnostics.h"

#include <cstdio>

#include "core/QLogger.h"
#include "core/Settings.h"

bool StdoutDiagnosticsEnabled()
{
    // Before the settings are read (at load), the environment decides
    // without fixing the snapshot the rest of the library will read later.
    auto settings = Settings::Peek();
    return settings ? settings->stdoutDiagnostics : Settings::FromEnvironment().stdoutDiagnostics;
}

void StdoutDiagnostic(const std::string& text, const char* ending)
{
    if (StdoutDiagnosticsEnabled()) {
        std::fputs(text.c_str(), stdout);
        std::fputs(ending ? ending : "", stdout);
        std::fflush(stdout);
        return;
    }
    QLogger::DebugWhenReady(text);
}

void StdoutTrace(const char* tag, const char* data, size_t size)
{
    if (StdoutDiagnosticsEnabled()) {
        std::fputs(tag, stdout);
        std::fwrite(data, 1, size, stdout);
        std::fputc('\n', stdout);
        return;
    }
    QLogger::DebugWhenReady(std::string(tag) + " " + std::to_string(size) + " bytes");
}
