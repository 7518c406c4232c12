// Owners of SKF handles: a device, an application, a container or a hash
// handle, each closed exactly once with the close function of the library
// that opened it (SKF_DisConnectDev, SKF_CloseApplication,
// SKF_CloseContainer, SKF_CloseHandle). An owner keeps its library loaded, so
// a handle never outlives the code that must close it.
//
// Owners are move-only. reset() closes now; replacing an owner closes the
// handle it held first; the destructor closes whatever is left. A library
// without the close function (an incomplete vendor library) leaves the handle
// to the library.
//
// Threads: an owner is no more thread-safe than a plain pointer; the token
// that holds it serialises access with its own lock.
#pragma once

#include <memory>
#include <utility>

#include "device/skf/SkfLibrary.h"

template <typename Close, Close SkfFunctionTable::*CloseFn>
class SkfHandle {
public:
    SkfHandle() = default;
    SkfHandle(std::shared_ptr<const SkfLibrary> library, HANDLE handle)
        : m_library(std::move(library)), m_handle(handle)
    {
    }
    ~SkfHandle() { reset(); }

    SkfHandle(const SkfHandle&) = delete;
    SkfHandle& operator=(const SkfHandle&) = delete;
    SkfHandle(SkfHandle&& other) noexcept
        : m_library(std::move(other.m_library)), m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    SkfHandle& operator=(SkfHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_library = std::move(other.m_library);
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    // Closes the handle (if any) with the library's close function.
    void reset()
    {
        HANDLE handle = std::exchange(m_handle, nullptr);
        if (handle && m_library) {
            if (Close close = m_library->fn().*CloseFn)
                close(handle);
        }
        m_library.reset();
    }

private:
    std::shared_ptr<const SkfLibrary> m_library;
    HANDLE m_handle = nullptr;
};

using SkfDevice = SkfHandle<PFN_SKF_DisConnectDev, &SkfFunctionTable::DisConnectDev>;
using SkfApplication = SkfHandle<PFN_SKF_CloseApplication, &SkfFunctionTable::CloseApplication>;
using SkfContainer = SkfHandle<PFN_SKF_CloseContainer, &SkfFunctionTable::CloseContainer>;
using SkfHashHandle = SkfHandle<PFN_SKF_CloseHandle, &SkfFunctionTable::CloseHandle>;
