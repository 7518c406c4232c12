// The libcurl transport. One easy handle per call, owned for exactly that call.
// The same rules hold for every caller: verification cannot be switched off,
// time-outs are always finite, answers are capped in size, only HTTP and
// HTTPS are spoken, and libcurl's global initialisation happens once.
#include "net/CHttp.h"

#include <cstdio>
#include <functional>
#include <mutex>

#include "core/QLogger.h"
#include "core/StdoutDiagnostics.h"
#include "core/Settings.h"
#include "core/utils.h"
#include "net/CurlHandles.h"

namespace {

// Where a transfer's answer goes, and how much of it is still acceptable.
struct Sink {
    std::string* text = nullptr;
    ByteArray* bytes = nullptr;
    size_t received = 0;
    size_t limit = 0;
};

size_t writeToSink(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    if (!data || !sink || (!sink->text && !sink->bytes))
        return static_cast<size_t>(-1);
    size_t n = size * count;
    // A hostile or broken server must not make us buffer without bound;
    // returning a short count makes libcurl end the transfer with a write error.
    if (sink->limit && (n > sink->limit || sink->received > sink->limit - n))
        return 0;
    sink->received += n;
    if (sink->text)
        sink->text->append(data, n);
    else
        sink->bytes->append(reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
    return n;
}

int traceToStdout(CURL*, curl_infotype type, char* data, size_t size, void*)
{
    static const char* const tags[] = {"[TEXT]", "[HEADER_IN]", "[HEADER_OUT]", "[DATA_IN]", "[DATA_OUT]"};
    if (type >= CURLINFO_TEXT && type <= CURLINFO_DATA_OUT) {
        StdoutTrace(tags[type], data, size);
    }
    return 0;
}

long positiveOr(long value, long fallback)
{
    return value > 0 ? value : fallback;
}

// Options set on every transfer; the first failing one ends the set-up, since
// a transfer whose verification or limits could not be set must not run.
class OptionSetter {
public:
    explicit OptionSetter(CURL* h) : m_h(h) {}
    template <typename T>
    OptionSetter& set(CURLoption opt, T value)
    {
        if (m_rc == CURLE_OK)
            m_rc = curl_easy_setopt(m_h, opt, value);
        return *this;
    }
    void fail(CURLcode rc)
    {
        if (m_rc == CURLE_OK)
            m_rc = rc;
    }
    CURLcode result() const { return m_rc; }

private:
    CURL* m_h;
    CURLcode m_rc = CURLE_OK;
};

using BodySetter = std::function<void(CURL*, OptionSetter&)>;

// Appends the lines (without the empty ones when skipEmpty) to list; false
// when one could not be added.
bool appendLines(CurlSlistPtr& list, const std::vector<std::string>& lines, bool skipEmpty)
{
    for (const std::string& line : lines) {
        if (!(skipEmpty && line.empty()) && !CurlSlistAppend(list, line.c_str()))
            return false;
    }
    return true;
}

// Peer and host-name verification (always on) against the caller's CA file,
// else the ZIR_CA_BUNDLE setting, else the system bundle.
void setVerification(OptionSetter& opt, const char* caFile, const Settings& settings)
{
    opt.set(CURLOPT_SSL_VERIFYPEER, 1L).set(CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& bundle = (caFile && *caFile) ? std::string(caFile) : settings.caBundle;
    if (!bundle.empty())
        opt.set(CURLOPT_CAINFO, bundle.c_str());
}

// Finite time-outs, a cap on the answer's size and web schemes only
// (addresses such as a CRL point come from certificates).
void setLimits(OptionSetter& opt, const CHttp::Transfer& transfer, Sink& sink, const Settings& settings)
{
    const long connectMs = transfer.connectMs > 0 ? transfer.connectMs : positiveOr(settings.connectTimeoutMs, 10000);
    const long totalMs = transfer.totalMs > 0 ? transfer.totalMs : positiveOr(settings.requestTimeoutMs, 60000);
    opt.set(CURLOPT_CONNECTTIMEOUT_MS, connectMs).set(CURLOPT_TIMEOUT_MS, totalMs);
    sink.limit = static_cast<size_t>(positiveOr(settings.maxResponseBytes, 16L << 20));
    opt.set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
#if LIBCURL_VERSION_NUM >= 0x075500
    opt.set(CURLOPT_PROTOCOLS_STR, "http,https").set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    opt.set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
}

int perform(const CHttp::Transfer& transfer, const std::string& url, const std::vector<std::string>& headers,
            const char* caFile, Sink& sink, const BodySetter& setBody)
{
    CHttp::GlobalInit();
    CurlEasyPtr easy(curl_easy_init());
    if (!easy)
        return CURLE_FAILED_INIT;
    const auto settings = Settings::Get();
    CURL* h = easy.get();
    OptionSetter opt(h);
    char errorText[CURL_ERROR_SIZE] = {0};
    opt.set(CURLOPT_ERRORBUFFER, errorText);
    if (transfer.trace)
        opt.set(CURLOPT_VERBOSE, 1L).set(CURLOPT_DEBUGFUNCTION, traceToStdout);
    opt.set(CURLOPT_URL, url.c_str());

    CurlSlistPtr headerList;
    if (!appendLines(headerList, headers, false))
        opt.fail(CURLE_OUT_OF_MEMORY);
    if (headerList)
        opt.set(CURLOPT_HTTPHEADER, headerList.get());
    setBody(h, opt);
    opt.set(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(nullptr))
        .set(CURLOPT_WRITEFUNCTION, writeToSink)
        .set(CURLOPT_WRITEDATA, &sink)
        .set(CURLOPT_NOSIGNAL, 1L);
    setVerification(opt, caFile, *settings);
    setLimits(opt, transfer, sink, *settings);
    // Test set-ups route the real host names to the simulator on loopback.
    CurlSlistPtr connectTo;
    if (!appendLines(connectTo, SplitString(settings->connectTo, ","), true))
        opt.fail(CURLE_OUT_OF_MEMORY);
    if (connectTo)
        opt.set(CURLOPT_CONNECT_TO, connectTo.get());

    CURLcode rc = opt.result();
    if (rc == CURLE_OK)
        rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        ZLOG_ERROR("HTTP transfer to " << url << " failed, curl code " << static_cast<int>(rc) << ": "
                                       << (errorText[0] ? errorText : curl_easy_strerror(rc)));
    }
    return static_cast<int>(rc);
}

} // namespace

CHttp::CHttp() = default;

int CHttp::GlobalInit()
{
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return static_cast<int>(result);
}

std::string CHttp::Escape(const std::string& value)
{
    GlobalInit();
    CurlEasyPtr easy(curl_easy_init());
    if (!easy)
        return std::string();
    CurlStringPtr escaped(curl_easy_escape(easy.get(), value.data(), static_cast<int>(value.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

int CHttp::Post(const std::string& url, const std::vector<std::string>& headers,
                const std::string& body, std::string& response)
{
    Sink sink;
    sink.text = &response;
    return perform(transfer(), url, headers, nullptr, sink, [&](CURL*, OptionSetter& o) {
        o.set(CURLOPT_POST, 1L).set(CURLOPT_POSTFIELDS, body.c_str());
    });
}

int CHttp::Get(const std::string& url, const std::vector<std::string>& headers, std::string& response)
{
    Sink sink;
    sink.text = &response;
    return perform(transfer(), url, headers, nullptr, sink, [](CURL*, OptionSetter&) {});
}

int CHttp::Posts(const std::string& url, const std::vector<std::string>& headers,
                 const std::string& body, std::string& response, const char* caFile)
{
    Sink sink;
    sink.text = &response;
    return perform(transfer(), url, headers, caFile, sink, [&](CURL*, OptionSetter& o) {
        o.set(CURLOPT_POST, 1L).set(CURLOPT_POSTFIELDS, body.c_str());
        // C stdio, not std::cout: a host may have rebound std::cout's buffer
        // for its own output, while descriptor 1 stays the diagnostics channel.
        StdoutDiagnostic(std::to_string(std::string(body.c_str()).size()));
    });
}

int CHttp::Posts(const std::string& url, const std::vector<std::string>& headers,
                 const ByteArray& body, ByteArray& response, const char* caFile)
{
    Sink sink;
    sink.bytes = &response;
    static const char kEmpty[] = "";
    return perform(transfer(), url, headers, caFile, sink, [&](CURL*, OptionSetter& o) {
        const void* p = body.IsEmpty() ? static_cast<const void*>(kEmpty) : body.data();
        o.set(CURLOPT_POST, 1L)
            .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.length()))
            .set(CURLOPT_POSTFIELDS, p);
    });
}

int CHttp::Posts(const std::string& url, const std::vector<std::string>& headers,
                 const std::unordered_map<std::string, std::string>& form, std::string& response,
                 const char* caFile)
{
    Sink sink;
    sink.text = &response;
    // The parts must outlive the transfer, so they are owned out here.
    CurlMimePtr mime;
    return perform(transfer(), url, headers, caFile, sink, [&](CURL* h, OptionSetter& o) {
        mime.reset(curl_mime_init(h));
        if (!mime) {
            o.fail(CURLE_OUT_OF_MEMORY);
            return;
        }
        for (const auto& field : form) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            if (!part || curl_mime_name(part, field.first.c_str()) != CURLE_OK ||
                curl_mime_data(part, field.second.data(), field.second.size()) != CURLE_OK) {
                o.fail(CURLE_OUT_OF_MEMORY);
                return;
            }
        }
        o.set(CURLOPT_MIMEPOST, mime.get());
    });
}

int CHttp::Gets(const std::string& url, const std::vector<std::string>& headers,
                std::string& response, const char* caFile)
{
    Sink sink;
    sink.text = &response;
    return perform(transfer(), url, headers, caFile, sink, [](CURL*, OptionSetter&) {});
}
