// Owning wrappers for libcurl's C handles, so every path of a transfer
// releases its easy handle, header lists and form parts.
#pragma once

#include <curl/curl.h>

#include <memory>

struct CurlEasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlMimeFree {
    void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyFree>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;
using CurlMimePtr = std::unique_ptr<curl_mime, CurlMimeFree>;
using CurlStringPtr = std::unique_ptr<char, CurlFree>;

// Appends one line to an owned list; false when libcurl could not allocate
// (the list built so far stays owned).
inline bool CurlSlistAppend(CurlSlistPtr& list, const char* line)
{
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown)
        return false;
    list.release();
    list.reset(grown);
    return true;
}
