/*
 * Joins every queued OpenSSL error of this thread into one line, separated by semicolons.
 */
#include "core/OsslPtr.h"

std::string DrainOpensslErrors()
{
    std::string text;
    unsigned long e;
    char buf[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}
