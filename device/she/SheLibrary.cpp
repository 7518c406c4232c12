// Loading the second-kind middleware with dlopen and resolving its entries.
#include "device/she/SheLibrary.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace {

// Serialises every lookup and load in Open, so two threads opening the same path cannot both
// dlopen it and then race to fill the cache.
std::mutex g_cacheMutex;

// Never destroyed: see the header.
std::map<std::string, std::shared_ptr<const SheLibrary>>& cache()
{
    // The map is allocated with new and never deleted, so no destructor of a static runs on it at
    // exit while another thread may still use a library.
    static auto* libraries = new std::map<std::string, std::shared_ptr<const SheLibrary>>();
    return *libraries;
}

} // namespace

SheLibrary::SheLibrary(std::string path, const SheFunctionTable& fn)
    : m_path(std::move(path)), m_fn(fn)
{
}

SheLibrary::~SheLibrary() = default;

std::shared_ptr<const SheLibrary> SheLibrary::Open(const std::string& path, std::string& why)
{
    // why is cleared first, so that both a cached hit and a fresh load return with it empty.
    why.clear();
    if (path.empty()) {
        why = "ZIR_SHE_LIBRARY is not set";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto it = cache().find(path);
    if (it != cache().end())
        return it->second;
    // RTLD_NOW resolves all of the library's own undefined symbols at load time, so a broken
    // dependency fails here and not on a later call. RTLD_LOCAL keeps the library's symbols out of
    // the global namespace.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = "cannot be loaded: " + path + ": " + (error ? error : "?");
        return nullptr;
    }
    SheFunctionTable fn;
    std::string missing;
    // dlsym returns void*; converting it to a function pointer is the POSIX idiom.
#define ZIR_SHE_RESOLVE(Name, Ret, Params)                                                  \
    fn.Name = reinterpret_cast<PFN_ZSHE_##Name>(dlsym(handle, "ZSHE_" #Name));             \
    if (!fn.Name)                                                                           \
        missing += std::string(missing.empty() ? "" : ", ") + "ZSHE_" #Name;
    // Each of the seven entries is looked up as "ZSHE_" plus its name. Every miss is appended to
    // one list, e.g. "ZSHE_CertDetail, ZSHE_ReadStamp", so the text names all the missing entries
    // at once.
    ZIR_SHE_FUNCTIONS(ZIR_SHE_RESOLVE)
#undef ZIR_SHE_RESOLVE
    if (!missing.empty()) {
        // A library with a missing entry is closed and left out of the cache, so a later Open of
        // the same path tries to load it again.
        dlclose(handle);
        why = "lacks " + missing + ": " + path;
        return nullptr;
    }
    std::shared_ptr<const SheLibrary> library(new SheLibrary(path, fn));
    cache()[path] = library;
    return library;
}
