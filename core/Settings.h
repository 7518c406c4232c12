// Settings: every path, host, PIN default and interval the library uses, read
// from environment variables once (at first use) with the deployment defaults.
// The README documents each variable.
//
// Threads: any thread may call Settings::Get(); Reload() (tests) swaps the
// whole snapshot under a lock, so readers always see one consistent set.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct Settings {
    // Token libraries.
    std::string skfLibrary;      // ZIR_SKF_LIBRARY
    std::string sheLibrary;      // ZIR_SHE_LIBRARY (empty: second kind unavailable)

    // Logging.
    std::string logFile;         // ZIR_LOG_FILE
    std::string logLevel;        // ZIR_LOG_LEVEL: TRACE, DEBUG, INFO, WARN, ERROR, FATAL, OFF

    // USB listener.
    int settleMs = -1;           // ZIR_SETTLE_MS; -1 keeps the built-in delays
    bool usbListener = true;     // ZIR_USB_LISTENER=0 disables the libusb listener
    int usbPollMs = 1000;        // ZIR_USB_POLL_MS: re-enumeration interval without hot-plug

    // ZIR_STDOUT_DIAGNOSTICS=1: the library's diagnostic lines on standard
    // output (as they always were) instead of the log.
    bool stdoutDiagnostics = false;

    // Cloud services.
    std::string cloudApiHost;    // ZIR_CLOUD_API_HOST
    std::string gatewayHost;     // ZIR_GATEWAY_HOST
    std::string tsaHost;         // ZIR_TSA_HOST
    std::string connectTo;       // ZIR_CONNECT_TO: "host:port:addr:port[,...]"
    std::string caBundle;        // ZIR_CA_BUNDLE (empty: system bundle)
    long connectTimeoutMs = 10000;    // ZIR_HTTP_CONNECT_TIMEOUT_MS
    long requestTimeoutMs = 60000;    // ZIR_HTTP_TIMEOUT_MS
    long maxResponseBytes = 16L << 20; // ZIR_HTTP_MAX_RESPONSE
    std::string tsaSalt;         // ZIR_TSA_SALT
    std::string tsaTrustFile;    // ZIR_TSA_TRUST_FILE (empty: the CA list + ZIR_CA_BUNDLE)
    bool timeStamp = true;       // ZIR_TIMESTAMP=0: PKCS#7 signatures without asking the time-stamp service
    std::vector<std::pair<std::string, std::string>> gatewayCredentials; // ZIR_GATEWAY_CREDENTIALS
    std::vector<std::pair<std::string, std::string>> mobileCredentials;  // ZIR_MOBILE_CREDENTIALS
    int mobilePollMs = 300;      // ZIR_MOBILE_POLL_MS: wait between sign-result polls

    // Revocation queries (OCSP and CRL downloads).
    long ocspTimeoutMs = 10000;       // ZIR_OCSP_TIMEOUT_MS: bound on every OCSP and CRL transfer
    long revocationSkewSeconds = 300; // ZIR_REVOCATION_SKEW_S: clock difference allowed on answer times

    // Certificates.
    std::string trustedCaDir;    // ZIR_TRUSTED_CA_DIR

    // PINs used when the token's application is (re)created. Secrets: never logged.
    std::string adminPin;        // ZIR_ADMIN_PIN
    std::string userPinDefault;  // ZIR_USER_PIN_DEFAULT

    static std::shared_ptr<const Settings> Get();
    // The snapshot when the settings were read already, else null (never reads).
    static std::shared_ptr<const Settings> Peek();
    // Re-reads the environment (tests change variables between cases).
    static void Reload();
    static Settings FromEnvironment();
};

// Parses "key:secret,key:secret" into pairs; malformed items are skipped.
std::vector<std::pair<std::string, std::string>> ParseCredentialList(const std::string& text);
