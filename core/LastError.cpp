/*
 * Stores and reads the shared last-error text under its mutex, giving the initial text until the
 * first write.
 */
#include "core/LastError.h"

LastErrorText g_USBLastError("Error");

LastErrorText& LastErrorText::operator=(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_text)
        m_text = new std::string(text);
    else
        *m_text = text;
    return *this;
}

std::string LastErrorText::get() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text ? *m_text : std::string(m_initial);
}
