// Loading an SKF library with dlopen and resolving its entry points.
#include "device/skf/SkfLibrary.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "core/QLogger.h"
#include "core/StdoutDiagnostics.h"

namespace {

std::mutex g_cacheMutex;

// Loaded libraries stay loaded for the life of the process: the listener
// thread may still open tokens while static objects are being destroyed at
// exit, so the cache itself is deliberately never destroyed.
std::map<std::string, std::shared_ptr<const SkfLibrary>>& cache()
{
    static auto* libraries = new std::map<std::string, std::shared_ptr<const SkfLibrary>>();
    return *libraries;
}

} // namespace

void SkfLibrary::DlClose::operator()(void* handle) const
{
    if (handle)
        dlclose(handle);
}

SkfLibrary::SkfLibrary(Key, std::string path, DlHandle handle)
    : m_path(std::move(path)), m_handle(std::move(handle))
{
    Resolve();
}

SkfLibrary::~SkfLibrary() = default;

void SkfLibrary::Resolve()
{
    // dlsym returns void*; converting it to a function pointer is the POSIX idiom.
#define ZIR_SKF_RESOLVE(Name, Params)                                                   \
    {                                                                                   \
        const char* symbol = std::string(#Name) == "CancelWaitForDevEvent"              \
                                 ? ZIR_SKF_CANCEL_WAIT_SYMBOL                           \
                                 : "SKF_" #Name;                                        \
        m_fn.Name = reinterpret_cast<PFN_SKF_##Name>(dlsym(m_handle.get(), symbol));    \
    }
    ZIR_SKF_FUNCTIONS(ZIR_SKF_RESOLVE)
#undef ZIR_SKF_RESOLVE
}

int SkfLibrary::ResolvedCount() const
{
    int count = 0;
#define ZIR_SKF_COUNT(Name, Params) count += m_fn.Name != nullptr;
    ZIR_SKF_FUNCTIONS(ZIR_SKF_COUNT)
#undef ZIR_SKF_COUNT
    return count;
}

namespace {
std::atomic<void (*)()> g_exitHook{nullptr};
void runExitHook()
{
    if (auto hook = g_exitHook.load())
        hook();
}
} // namespace

void SkfLibrary::SetExitHook(void (*hook)())
{
    g_exitHook = hook;
}

std::shared_ptr<const SkfLibrary> SkfLibrary::Open(const std::string& path, CResult& result)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = cache().find(path);
    if (it != cache().end()) {
        result = CResult();
        return it->second;
    }
    StdoutDiagnostic("start initFunclist", "");
    DlHandle handle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
    if (!handle) {
        StdoutDiagnostic("m_lib fail ", "");
        const char* why = dlerror();
        ZLOG_ERROR("SKF library cannot be loaded: " << path << ": " << (why ? why : "?"));
        result = CResult::Fail(11, "SkfUKey", "InitFuncList", 181);
        return nullptr;
    }
    auto library = std::make_shared<const SkfLibrary>(Key{}, path, std::move(handle));
    if (!library->fn().WaitForDevEvent) {
        ZLOG_ERROR("SKF library lacks SKF_WaitForDevEvent: " << path);
        result = CResult::Fail(11, "SkfUKey", "InitFuncList", 269);
        return nullptr;
    }
    ZLOG_DEBUG("SKF library loaded: " << path << " (" << library->ResolvedCount() << " of 79 entry points)");
    cache()[path] = library;
    // Exit handlers run in reverse order of registration, so registering after
    // the library's own initialisers ran puts ours before its destructors.
    std::atexit(runExitHook);
    result = CResult();
    return library;
}

std::string SkfCodeHex(ULONG code)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(code));
    return text;
}
