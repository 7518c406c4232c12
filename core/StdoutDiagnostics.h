// The diagnostic lines the library has always printed on its host's standard
// output (the GM object table at load, "start initFunclist", the USB id line,
// the listener's arrival and departure lines, CResult::Print, the OCSP and
// HTTP transport traces). A desktop client's standard output is not ours, so
// by default they go to the log at DEBUG; ZIR_STDOUT_DIAGNOSTICS=1 prints
// them as they always were.
//
// Threads: any thread may call these. Lines written before the logger exists
// (the object table is registered while the library is being loaded) are
// kept and written when the logger is created, so loading the library reads
// no setting and opens no file.
#pragma once

#include <cstddef>
#include <string>

// `text` followed by `ending` ("\n", "\r\n" or "" as the line always had).
void StdoutDiagnostic(const std::string& text, const char* ending = "\n");

// Raw bytes of a transport trace (tag, then data): printed as they are on
// standard output; in the log only the tag and the byte count, since traces
// carry request bodies and headers.
void StdoutTrace(const char* tag, const char* data, size_t size);

// True when the diagnostics go to standard output.
bool StdoutDiagnosticsEnabled();
