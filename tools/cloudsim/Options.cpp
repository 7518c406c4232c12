// Command line and help text of cloudsim (see Options.h).
#include "Options.h"

#include "Faults.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace cloudsim {
namespace {

// Built-in application credentials: test values in the documented form
// (10-character key, 30-character secret). They are settings: the flags or
// the environment replace them.
const char* kGatewayDefault =
    "sws4H4ELXD:34L2hbw8nuYLhdad4gVS54Xnw6GcrX,"
    "NeiaJ0LZUA:evhohaUmAnIhQ9GbYdz9sWv7WqJLka,"
    "7ga1Feufz4:U5fBZY8miI6ZB0cqDAR20LpASyHKNQ";
// Same KEY:SECRET form as the gateway pairs; used only when ZIR_MOBILE_CREDENTIALS is unset or
// empty.
const char* kMobileDefault =
    "4xMYqNEV7x:FWwe5fg9I9D1lUDoQffsfjlmvgNSeO,"
    "SgSCBL60fG:aSN8yOYZh3WJRApGfZlUUioOg62MMB,"
    "6VCSaUt527:BVZh5Ag4xRY3UVBpUhvV2b4QJdvNjn,"
    "sFxnbcuHGG:BNh6x63UmrTSxQqL7Y88mf7eFMyhhk";

// Splits on sep and drops empty pieces: "a,,b," gives "a" and "b", and "," gives nothing.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream ss(s);
    while (std::getline(ss, cur, sep))
        if (!cur.empty()) out.push_back(cur);
    return out;
}

// Accepts a base-10 integer within lo..hi. Text after the digits ("80x") is refused. strtol skips
// leading blanks and takes a sign, so " 80" and "+80" pass. A value too large for long saturates
// at LONG_MAX, which is above every caller's hi, so it is refused.
bool parseInt(const std::string& s, long lo, long hi, long& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A variable set to the empty string counts as unset and gives dflt.
std::string envOr(const char* name, const std::string& dflt)
{
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : dflt;
}

}  // namespace

// out is cleared first, so each call replaces the list rather than adding to it; items are
// comma-separated, and split drops empty ones.
bool parseCredentials(const std::string& text, std::vector<Credential>& out, std::string& err)
{
    out.clear();
    for (const auto& item : split(text, ',')) {
        auto colon = item.find(':');
        // Key and secret must both be non-empty: ":s", "k:" and "k" are refused. Only the first
        // colon splits, so "k:a:b" has the secret "a:b".
        if (colon == std::string::npos || colon == 0 || colon + 1 == item.size()) {
            err = "credential must be KEY:SECRET";
            return false;
        }
        // Each pair keeps the key and the secret exactly as written, with no trimming of spaces.
        out.push_back({item.substr(0, colon), item.substr(colon + 1)});
    }
    // Text that is empty or only commas gives no pairs and is refused.
    if (out.empty()) {
        err = "no credentials given";
        return false;
    }
    return true;
}

// Defaults come from the environment before the arguments are read, so a flag given later
// overrides them. A malformed credential variable fails here even when --help is given.
bool parseOptions(int argc, char** argv, Options& opts, std::string& err)
{
    // The salt comes from ZIR_TSA_SALT when that is set and non-empty; --tsa-salt replaces it.
    opts.tsaSalt = envOr("ZIR_TSA_SALT", "vornaltesk");
    if (!parseCredentials(envOr("ZIR_GATEWAY_CREDENTIALS", kGatewayDefault), opts.gateway, err) ||
        !parseCredentials(envOr("ZIR_MOBILE_CREDENTIALS", kMobileDefault), opts.mobile, err))
        return false;

    // Arguments are read left to right; a repeated option keeps its last value, except --fault and
    // --revoke, which collect every value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Help stops parsing at once: later arguments are not read and the required-option checks
        // below are skipped.
        if (a == "--help" || a == "-h") {
            opts.help = true;
            return true;
        }
        // Every other option takes a value, as "--opt value" or "--opt=value".
        std::string value;
        // "--port=8443" splits into "--port" and "8443". The '=' form is the only way to pass a
        // value that itself begins with "--", because such a following word is taken as the next
        // option.
        auto eq = a.find('=');
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            value = argv[++i];
        } else {
            // The next word is another option (or there is none): say which
            // option lost its value instead of taking that option as it.
            err = "option " + a + " needs a value";
            return false;
        }
        long n = 0;
        if (a == "--dir") {
            opts.dir = value;
        } else if (a == "--port") {
            // 0 is allowed; per the help text it asks for a free port.
            if (!parseInt(value, 0, 65535, n)) { err = "bad --port " + value; return false; }
            opts.port = static_cast<int>(n);
        } else if (a == "--http-port") {
            if (!parseInt(value, 0, 65535, n)) { err = "bad --http-port " + value; return false; }
            opts.httpPort = static_cast<int>(n);
        } else if (a == "--hosts") {
            // Empty names are dropped: "--hosts ," leaves the list empty and fails the required
            // check below.
            opts.hosts = split(value, ',');
        } else if (a == "--pki-host") {
            opts.pkiHost = value;
        } else if (a == "--fault") {
            // Stored as text here and checked after the loop, once all arguments are read.
            opts.faults.push_back(value);
        } else if (a == "--revoke") {
            opts.revoke.push_back(value);
        } else if (a == "--gw-credentials") {
            // Replaces the environment or built-in pairs rather than adding to them; the same
            // holds for --mobile-credentials.
            if (!parseCredentials(value, opts.gateway, err)) return false;
        } else if (a == "--mobile-credentials") {
            if (!parseCredentials(value, opts.mobile, err)) return false;
        } else if (a == "--tsa-salt") {
            opts.tsaSalt = value;
        } else if (a == "--tsa-window") {
            // 0 is allowed and, per the help text, turns off the time check.
            if (!parseInt(value, 0, 100000000, n)) { err = "bad --tsa-window " + value; return false; }
            opts.tsaWindowSeconds = n;
        } else if (a == "--mobile-pending") {
            // Number of sign-result polls answered "null" before MobileSessions signs; 0 signs on
            // the first poll.
            if (!parseInt(value, 0, 1000, n)) { err = "bad --mobile-pending " + value; return false; }
            opts.mobilePendingPolls = static_cast<int>(n);
        } else {
            err = "unknown option " + a + " (see --help)";
            return false;
        }
    }
    // --port counts as missing while opts.port is negative, and any value that passed parseInt is
    // 0 or more. Only the first missing option is reported.
    if (opts.dir.empty()) err = "--dir is required";
    else if (opts.port < 0) err = "--port is required";
    else if (opts.hosts.empty()) err = "--hosts is required";
    if (!err.empty()) return false;
    for (const auto& h : opts.hosts) {
        for (char c : h) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':')) {
                err = "bad host name " + h;
                return false;
            }
        }
    }
    // The PKI host defaults to the first host, which exists because hosts cannot be empty at this
    // point.
    if (opts.pkiHost.empty()) opts.pkiHost = opts.hosts.front();
    // Faults and serials are checked here so a bad command line changes nothing on disk.
    Faults probe;
    // A scratch table, discarded after the checks; its set() applies the same endpoint and mode
    // rules used while serving, so the first bad fault stops start-up with that rule's err.
    for (const auto& f : opts.faults)
        if (!probe.set(f, err)) return false;
    for (const auto& serial : opts.revoke) {
        // Only hex digits and colons are allowed: "0A:1B" and "ff" pass, while "0x1f" and "12-34"
        // do not.
        if (serial.empty() || serial.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos) {
            err = "--revoke needs a hexadecimal serial: " + serial;
            return false;
        }
    }
    return true;
}

// The fault modes listed here are the ones Faults::set accepts. The bracketed names match the
// endpoint set in Faults.cpp, except [admin], which is not a fault endpoint, so --fault admin=...
// is refused. The 388-byte envelope size matches the fields sm2Envelope appends.
const char* helpText()
{
    return R"(cloudsim - cloud certificate service simulator (HTTPS on loopback, for tests)

Usage:
  cloudsim --dir DIR --port PORT --hosts NAME[,NAME...] [options]

Options:
  --dir DIR            state folder; made on first start, reused later
  --port PORT          HTTPS port on 127.0.0.1 (0: pick a free one)
  --hosts NAMES        comma-separated host names put into the TLS certificate
                       (subjectAltName; an IP address becomes an IP entry)
  --http-port PORT     plain-HTTP port for OCSP and CRL (default 0: a free one;
                       the chosen port is written to DIR/http-port)
  --pki-host NAME      host written into issued certificates' OCSP and CRL
                       addresses (default: the first of --hosts)
  --fault EP=MODE      fault for one endpoint (repeatable), see below
  --revoke SERIAL      revoke a certificate serial (hex) at start (repeatable)
  --gw-credentials K:S[,K:S...]      application key/secret pairs accepted by
                       the signed gateway endpoint (default: env
                       ZIR_GATEWAY_CREDENTIALS, else the three built-in pairs)
  --mobile-credentials K:S[,K:S...]  same for the mobile-seal endpoints
                       (default: env ZIR_MOBILE_CREDENTIALS, else four built-in)
  --tsa-salt TEXT      salt of the time-stamp token header (default: env
                       ZIR_TSA_SALT, else "vornaltesk")
  --tsa-window SEC     accepted clock difference of x-zir-timestamp (default
                       600; 0 = no check)
  --mobile-pending N   sign-result polls answered "null" before the result is
                       ready (default 1)
  --help               this text

Start-up: prints exactly one line "listening on 127.0.0.1:PORT" on stdout once
it accepts connections; a port already in use is refused (exit status 1).
Options take their value as "--opt value" or "--opt=value"; a missing value is
a usage error (exit status 2). A request it cannot read (body over 1 MiB,
malformed) or an unknown path is answered with {code: HTTP status, message}. SIGTERM or SIGINT stops it cleanly (exit status 0).
Each request is logged as one line on stderr and in DIR/cloudsim.log.

Files in DIR:
  ca.pem, ca-key.pem        RSA root: signs TLS, TSA, SM2 CA and RSA certificates;
                            signs OCSP answers and the CRL for what it issued
  ca-sm2.pem, ca-sm2-key.pem  SM2 CA (issued by the root): signs SM2 certificates
                            (SM3 with the default SM2 id 1234567812345678), their
                            OCSP answers and their CRL
  tls.pem, tls-key.pem      TLS server certificate (SANs = --hosts, P-256 key),
                            made again when the host names change
  tsa.pem, tsa-key.pem      time-stamp certificate (RSA, extendedKeyUsage
                            critical timeStamping)
  mobile.pem, mobile-key.pem  signer of the simulated phone (mobile signing)
  ocsp.pem, ocsp-key.pem    delegated OCSP responder of the root (P-256,
                            extendedKeyUsage critical OCSPSigning), used by the
                            ocsp=delegated fault
  issued.txt, revoked.txt   issued and revoked serials (OCSP/CRL state)
  admin-token               secret for the /admin endpoints (mode 0600)
  http-port                 the plain-HTTP port of this run
  cloudsim.log              request log

Endpoints (HTTPS; JSON answers carry "code" 0 and "message" "SUCCESS" on success,
a non-zero "code" and another "message" on refusal, HTTP status 200 unless noted):

 [apply] POST /cert/ukey/apply/signature
     JSON {name, tenantType, telephone, p10, deviceId, docID, email?, validity,
     orderId?, caType?, platformName?, customerId?}. Checks p10 is Base64 DER
     PKCS#10 whose signature verifies (RSA, or SM2 with SM3 and the default id),
     deviceId is not empty, validity "12"/"24" months (else 24). Issues a
     signing certificate from the CA of the key's kind, kept for [download].
 [applydouble] POST /private/ukey/order/applycert
     JSON {deviceId, p10, orderId}. Same checks; p10 must be SM2. Issues a
     signing certificate for p10's key and an encryption certificate for a new
     SM2 key pair, whose private key is enveloped for p10's key ([downloaddouble]).
 [download] POST /cert/ukey/download?deviceId=D[&orderId=O&sealId=S]
     Empty body. Answers {message, result: Base64 DER certificate} for the
     device (and order when given); message "NOT_FOUND" when there is none.
 [downloaddouble] POST /private/ukey/order/download
     JSON {deviceId}. Answers {message, pubCert, encCert, encKey}: Base64 of the
     signing certificate, the encryption certificate and the ENVELOPEDKEYBLOB
     (GM/T 0016, packed, little-endian ULONGs): Version 1, ulSymmAlgID 0x401
     (SM4-ECB), ulBits 256, cbEncryptedPriKey[64] = SM4-ECB (no padding) of the
     64-byte field holding the 32-byte private key right-aligned, PubKey
     (ECCPUBLICKEYBLOB: BitLen 256, X[64], Y[64] right-aligned), ECCCipherBlob
     (X[64], Y[64], HASH[32], CipherLen 16, Cipher[16]) = the 16-byte SM4 key
     SM2-encrypted (SM3) to the signing public key of p10. 388 bytes.
 [gwapply] POST /common/ukey/applyukeycert
     JSON {deviceId, docId, name, tenantType, customerId, caType, validity, p10,
     orderId, contact, ukeyOrderCertId}; checks as [apply].
 [gwdownload] POST /common/ukey/downloadukeycert
     JSON {orderId, contact, ukeyOrderCertId, deviceId}; answers as [download].
 [validity] POST /cert/ukey/app/check/cert/validity        (signed headers)
     Headers x-zir-app-key, x-zir-app-nonce, x-zir-app-sign = hex HMAC-SHA256
     (secret, nonce); unknown key, wrong signature or a nonce seen before are
     refused with HTTP 401 and {code 401, message}. JSON {validitySource,
     validityRequestList: [{serialNo, algorithm, certBase64, verifyTypeList}]}.
     Answers {code 0, message, result: [{serialNo, existRootCert,
     trustCaIssue, certCurrentStatus}]} per entry: existRootCert/trustCaIssue
     true when one of its CAs signed the certificate; status NORMAL (issued
     here), REVOKE (revoked), UNKNOWN (not issued here). A certificate from
     another CA gets both flags false and no status; serialNo is echoed (the
     certificate decides). Bad JSON or a certBase64
     that is not a certificate: {code 400, message}.
 [signsid] POST /app/cert/mobileSeal/generate-signSid     (signed, mobile keys)
     JSON {bizId, title, signName, docId, customerId, userName, callbackUrl,
     previewUrl, signIp}, all strings; answers {code 0, message, result:
     {signSid}}.
 [seallist] POST /app/cert/mobileSeal/get-sealList  {signSid} -> result: [seals]
 [status] POST /app/cert/mobileSeal/get/status  {signSid} -> result: {status,
     signActionId, request, upload}: status CREATED, DIGEST_UPLOADED, SIGNED or
     FINISHED; request and upload echo the generate-signSid and upload-digest
     bodies as received (upload only once a digest came)
 [upload] POST /app/cert/mobileSeal/upload-digest
     {signSid, signDigest, fileName, sealCountMap (object of integers),
     borderSign ("true" or "false")} -> {code 0, message, result: signActionId
     (string)}; a Base64 signDigest is decoded, other text is taken as its bytes
 [signresult] POST /app/cert/mobileSeal/get-signResult {signSid, signActionId}
     -> {code 0, message "SUCCESS", result: {p7SignResult}}: the text "null"
     for the first --mobile-pending polls, then Base64 of a detached PKCS#7
     signed-data over the decoded digest, by mobile.pem (issued by ca.pem):
     openssl cms -verify -binary -inform DER -content DIGEST -CAfile ca.pem
     All mobile endpoints check the signed headers as [validity] does (with
     the mobile credentials) and refuse a reused nonce.
 [finish] POST /app/cert/mobileSeal/finish-sign {signSid} -> {code 0, message}
     Unknown signSid: {code 404, message}.
 [tsa] POST /timestamp/get
     Headers x-zir-timestamp: T (ms since 1970) and x-zir-timestamp-token:
     lower-case hex MD5(T + salt); wrong/missing token or T outside the window:
     HTTP 401, text body. Body: DER RFC 3161 TimeStampReq. Answers a DER
     TimeStampResp signed by tsa.pem (SHA-256, ESSCertID, policy 1.2.3.4.1,
     certificate included when certReq is set, nonce copied); a malformed
     request gets a rejection response (badDataFormat).
 [ocsp] POST /ocsp (HTTPS here and plain HTTP on --http-port)
     DER OCSPRequest (application/ocsp-request) -> DER OCSPResponse signed by
     the issuing CA: good (issued here), revoked, unknown; nonce copied.
     A request for another issuer: status unauthorized; garbage: malformedRequest.
 [crl] GET /crl/ca.crl, GET /crl/ca-sm2.crl (HTTPS and plain HTTP)
     DER CRL v2 of that CA with every revoked serial, valid for one day.
 [admin] (header x-cloudsim-admin: contents of DIR/admin-token)
     POST /admin/revoke?serial=HEX            revoke a certificate
     POST /admin/fault?endpoint=EP&mode=MODE  set a fault (mode "none" clears)
     A missing or wrong token: HTTP 403.

Issued certificates carry an OCSP address (authorityInfoAccess) and a CRL
distribution point: http://PKIHOST:HTTPPORT/ocsp and /crl/<ca>.crl.

Fault modes (--fault EP=MODE, EP one of the bracketed names above or "all"):
  delay:MS     wait MS milliseconds, then answer normally
  hang         accept the request and never answer (until the simulator stops)
  http500      HTTP 500 with a text body
  badjson      a truncated JSON body (binary endpoints: bytes that are not DER)
  notsuccess   JSON {code 1, message "FAILED"}; tsa: a rejection TimeStampResp
               without token; ocsp: response status internalError
  badimprint   tsa only: the token's message imprint differs from the request's
  badnonce     tsa: the token's nonce differs; ocsp: the answer's nonce differs
  badsig       tsa: the token's signature does not verify; ocsp: the basic
               response's signature does not verify
  stale        ocsp: thisUpdate/nextUpdate a day in the past; crl: lastUpdate
               and nextUpdate a day in the past
  forgedsigner ocsp: signed by a new key under a self-signed certificate that
               carries the CA's name and OCSPSigning (included); crl: signed
               by a new key
  delegated    ocsp: signed by ocsp.pem, the root's OCSP responder (valid for
               certificates of the root only)
  noeku        ocsp: signed by mobile.pem, issued by the root without OCSPSigning
  none         no fault
)";
}

}  // namespace cloudsim
