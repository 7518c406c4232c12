// The process-wide last-error text that ZIRGetLastError returns.
//
// Threads: written by API caller threads and by the USB listener thread, read
// by API callers; every access takes the internal mutex and reads hand out a
// copy, so a reader never sees a half-written string.
//
// The object is constant-initialised (no dynamic initialiser), so static
// initialisers of other modules may already report errors through it, and
// its text is never freed, so the listener thread may still write at exit.
#pragma once

#include <mutex>
#include <string>

class LastErrorText {
public:
    constexpr explicit LastErrorText(const char* initial) : m_initial(initial) {}
    LastErrorText(const LastErrorText&) = delete;
    LastErrorText& operator=(const LastErrorText&) = delete;

    LastErrorText& operator=(const std::string& text);
    std::string get() const;
    operator std::string() const { return get(); }

private:
    mutable std::mutex m_mutex;
    const char* m_initial;
    std::string* m_text = nullptr; // allocated at the first write, never freed
};

extern LastErrorText g_USBLastError;
