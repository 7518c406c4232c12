// The process-wide last-error text that ZIRGetLastError returns.
//
// Threads: written by API caller threads and by the USB listener thread, read
// by API callers; every access takes the internal mutex and reads hand out a
// copy, so a reader never sees a half-written string.
#pragma once

#include <mutex>
#include <string>

class LastErrorText {
public:
    explicit LastErrorText(std::string initial) : m_text(std::move(initial)) {}
    LastErrorText& operator=(const std::string& text);
    std::string get() const;
    operator std::string() const { return get(); }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

extern LastErrorText g_USBLastError;
