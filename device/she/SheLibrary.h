// SheLibrary: the loaded middleware of the second token kind and its seven
// resolved entry points (device/she/SheApi.h). All seven are required: a
// library that lacks one is not used at all.
//
// Loaded once per path and kept for the life of the process (like the SKF
// libraries): a token may hold a session of the middleware while another
// token of the same kind is created or destroyed, and the listener thread may
// still reach the middleware while the process exits.
//
// Threads: Open may be called from the listener thread and API threads at
// the same time; the cache is locked. A loaded SheLibrary is immutable.
#pragma once

#include <memory>
#include <string>

#include "device/she/SheApi.h"

struct SheFunctionTable {
#define ZIR_SHE_TABLE_ENTRY(Name, Ret, Params) PFN_ZSHE_##Name Name = nullptr;
    ZIR_SHE_FUNCTIONS(ZIR_SHE_TABLE_ENTRY)
#undef ZIR_SHE_TABLE_ENTRY
};

class SheLibrary {
public:
    // Loads (or finds already loaded) the middleware at path. On failure
    // returns null and sets `why` to a text for the log: the path is empty,
    // the file cannot be loaded, or which entry point is missing.
    static std::shared_ptr<const SheLibrary> Open(const std::string& path, std::string& why);

    const SheFunctionTable& fn() const { return m_fn; }
    const std::string& path() const { return m_path; }

    SheLibrary(const SheLibrary&) = delete;
    SheLibrary& operator=(const SheLibrary&) = delete;
    ~SheLibrary();

private:
    // The dlopen handle is not kept: the library stays loaded (see above).
    SheLibrary(std::string path, const SheFunctionTable& fn);

    std::string m_path;
    SheFunctionTable m_fn;
};
