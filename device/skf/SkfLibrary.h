// SkfLibrary: one loaded SKF library (GM/T 0016) and its table of the 79
// resolved entry points. Only SKF_WaitForDevEvent is required; any other entry
// may be null, so every caller checks the pointer before calling it.
//
// Libraries are loaded once per path and shared by every token that uses them
// (SkfLibrary::Open keeps them in a process-wide cache): a vendor library
// keeps device state of its own, and unloading it under a token that still
// holds its handles would leave those handles dangling. The dlopen handle is
// closed by the last owner.
//
// Threads: Open may be called from the listener thread and API threads at the
// same time; the cache is locked. A loaded SkfLibrary is immutable.
#pragma once

#include <memory>
#include <string>

#include "core/CResult.h"
#include "device/skf/SkfApi.h"

struct SkfFunctionTable {
#define ZIR_SKF_TABLE_ENTRY(Name, Params) PFN_SKF_##Name Name = nullptr;
    ZIR_SKF_FUNCTIONS(ZIR_SKF_TABLE_ENTRY)
#undef ZIR_SKF_TABLE_ENTRY
};

class SkfLibrary {
public:
    // Loads (or finds already loaded) the library at path. On failure returns
    // null and sets result: code 11 ("加载SKF库失败") when the file cannot be
    // loaded or lacks SKF_WaitForDevEvent.
    static std::shared_ptr<const SkfLibrary> Open(const std::string& path, CResult& result);

    // A function run at process exit before the static destructors of any SKF
    // library loaded so far (the USB listener stops its thread there, so it
    // never calls into a library that is being torn down).
    static void SetExitHook(void (*hook)());

    const SkfFunctionTable& fn() const { return m_fn; }
    const std::string& path() const { return m_path; }
    // How many of the 79 names resolved (diagnostics, tests).
    int ResolvedCount() const;

    ~SkfLibrary();
    SkfLibrary(const SkfLibrary&) = delete;
    SkfLibrary& operator=(const SkfLibrary&) = delete;

    struct DlClose {
        void operator()(void* handle) const;
    };
    using DlHandle = std::unique_ptr<void, DlClose>;

private:
    struct Key {};  // only Open constructs

public:
    SkfLibrary(Key, std::string path, DlHandle handle);

private:
    void Resolve();

    std::string m_path;
    DlHandle m_handle;
    SkfFunctionTable m_fn;
};

// The SKF return code as the log shows it: lower-case hex without a prefix.
std::string SkfCodeHex(ULONG code);
