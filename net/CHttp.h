// CHttp: one synchronous libcurl transfer per call, moving bytes only; it
// knows nothing of JSON or of the cloud's status fields.
//
// Every transfer verifies the TLS peer and host name (trust: the CA file the
// caller names, else the ZIR_CA_BUNDLE setting, else the system bundle), is
// bounded by the connect and total time-out settings, refuses answers larger
// than the response-size setting and only speaks HTTP and HTTPS.
//
// Threads: each call is self-contained on the calling thread; the process-wide
// libcurl initialisation is done once under std::call_once.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/ByteArray.h"

class CHttp {
public:
    CHttp();
    ~CHttp() = default;
    CHttp(const CHttp&) = delete;
    CHttp& operator=(const CHttp&) = delete;

    // All return the libcurl result code: 0 on success (whatever the HTTP
    // status), 2 when no transfer could be created. Responses are appended.
    int Post(const std::string& url, const std::vector<std::string>& headers,
             const std::string& body, std::string& response);
    int Get(const std::string& url, const std::vector<std::string>& headers, std::string& response);
    int Posts(const std::string& url, const std::vector<std::string>& headers,
              const std::string& body, std::string& response, const char* caFile);
    int Posts(const std::string& url, const std::vector<std::string>& headers,
              const ByteArray& body, ByteArray& response, const char* caFile);
    int Posts(const std::string& url, const std::vector<std::string>& headers,
              const std::unordered_map<std::string, std::string>& form, std::string& response,
              const char* caFile);
    int Gets(const std::string& url, const std::vector<std::string>& headers,
             std::string& response, const char* caFile);

    // libcurl's verbose trace to standard output; off unless a host turns it on.
    void SetDebugTrace(bool on) { m_debugTrace = on; }
    // Connect and total time-outs of this object's transfers in milliseconds,
    // instead of the HTTP settings (0 keeps the setting).
    void SetTimeouts(long connectMs, long totalMs)
    {
        m_connectTimeoutMs = connectMs;
        m_totalTimeoutMs = totalMs;
    }

    // curl_global_init, once per process; the result of that one call.
    static int GlobalInit();

    // Percent-encodes a query value.
    static std::string Escape(const std::string& value);

    // What one transfer takes from this object (0 time-outs: the settings).
    struct Transfer {
        bool trace;
        long connectMs;
        long totalMs;
    };

private:
    Transfer transfer() const { return {m_debugTrace, m_connectTimeoutMs, m_totalTimeoutMs}; }

    bool m_debugTrace = false;
    long m_connectTimeoutMs = 0;
    long m_totalTimeoutMs = 0;
};
