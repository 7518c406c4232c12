// Enrolment commands: have the certificate service issue a certificate for a
// key pair made on the current token and install it, make a request to send
// elsewhere, or install certificates given as files. Each command verifies
// the PIN first (--pin PIN, or "--pin -" for one line of standard input).
#include <iostream>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {

bool needs(const Args& a, std::initializer_list<const char*> names, const char* cmd)
{
    for (const char* n : names)
        if (!a.has(n) || a.get(n).empty()) {
            std::cerr << "zirtool: " << cmd << " needs --" << n << " (zirtool " << cmd << " --help)\n";
            return false;
        }
    return true;
}

// Verifies --pin on the current token; the PIN copy is wiped.
bool login(const Args& a)
{
    std::string pin = a.get("pin");
    if (pin == "-") {
        pin.clear();
        std::getline(std::cin, pin);
    }
    const int r = ZIRVerifyPin(pin, "");
    WipeText(pin);
    if (r != -1) {
        std::cerr << "zirtool: PIN not verified: " << ZIRGetLastError() << "\n";
        return false;
    }
    return true;
}

// A client reads the token's certificate before it asks for another one.
// That also opens the certified container, so a new RSA container takes the
// next free number instead of "CntRSA2048_0", which may exist already. A
// token without a certificate yet is fine: the read fails and nothing else
// happens.
void readCurrentCertificate()
{
    std::string cert;
    ZIRGetCertData(cert);
}

// A certificate file (DER, or PEM with its Base64 body) as Base64 text.
bool certFile(const std::string& path, std::string& base64)
{
    bool ok = false;
    const std::string bytes = ReadFileOrEmpty(path, ok);
    if (!ok || bytes.empty()) {
        std::cerr << "zirtool: cannot read " << path << "\n";
        return false;
    }
    const size_t begin = bytes.find("-----BEGIN");
    if (begin == std::string::npos) {
        base64 = EncodeBase64(bytes);
        return true;
    }
    const size_t body = bytes.find('\n', begin);
    const size_t end = bytes.find("-----END", begin);
    if (body == std::string::npos || end == std::string::npos || end < body) {
        std::cerr << "zirtool: " << path << " is not a PEM certificate\n";
        return false;
    }
    base64.clear();
    for (size_t i = body; i < end; ++i)
        if (bytes[i] != '\n' && bytes[i] != '\r')
            base64 += bytes[i];
    return true;
}

std::string jsonContainers()
{
    const std::string joined = ZIRGetContainers();
    std::string out = "[";
    size_t start = 0;
    while (!joined.empty() && start <= joined.size()) {
        size_t end = joined.find(';', start);
        out += std::string(start ? "," : "") + "\"" +
               JsonEscape(joined.substr(start, end == std::string::npos ? std::string::npos : end - start)) + "\"";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out + "]";
}

// The end of a request-and-install command.
int done(const Args& a, bool installed)
{
    if (a.json) {
        std::cout << "{\"ok\":true,\"requested\":true,\"installed\":" << (installed ? "true" : "false")
                  << ",\"containers\":" << jsonContainers() << "}\n";
        return kOk;
    }
    std::cout << "request accepted by the certificate service\n";
    if (installed)
        std::cout << "certificate installed; containers now: " << ZIRGetContainers() << "\n";
    else
        std::cout << "install it when issued: zirtool enrol-install ...\n";
    return kOk;
}

int installed(const Args& a, const std::string& what)
{
    if (a.json)
        std::cout << "{\"ok\":true,\"installed\":\"" << what << "\",\"containers\":" << jsonContainers() << "}\n";
    else
        std::cout << what << " installed; containers now: " << ZIRGetContainers() << "\n";
    return kOk;
}

// enrol-rsa: corporate (or --personal) RSA application, then the download.
int enrolRsa(const Args& a)
{
    if (!needs(a, {"name", "doc-id", "pin"}, "enrol-rsa"))
        return kUsage;
    if (!login(a))
        return kFailed;
    readCurrentCertificate();
    const std::string orderId = a.get("order-id");
    auto request = a.has("personal") ? ZIRPersonalRequestCert : ZIRRequestCert;
    if (!request(a.get("name"), a.get("doc-id"), a.get("telephone"), a.get("email"), a.get("validity", "24"),
                 orderId, a.get("ca-type"), a.get("platform"), a.get("customer-id")))
        return Fail(a, "certificate request");
    if (a.has("no-install"))
        return done(a, false);
    if (!ZIRImportCertFromJava(orderId, a.get("seal-id")))
        return Fail(a, "certificate download and import");
    return done(a, true);
}

// enrol-pair: SM2 signing + encryption pair with the enveloped encryption key.
int enrolPair(const Args& a)
{
    if (!needs(a, {"name", "doc-id", "order-id", "pin"}, "enrol-pair"))
        return kUsage;
    if (!login(a))
        return kFailed;
    if (!ZIRRequestDoubleCert(a.get("name"), a.get("unit"), a.get("doc-id"), a.get("order-id")))
        return Fail(a, "certificate pair request");
    if (a.has("no-install"))
        return done(a, false);
    if (!ZIRImportDoubleCert())
        return Fail(a, "certificate pair download and import");
    return done(a, true);
}

// enrol-gw: the same single certificate through the gateway.
int enrolGateway(const Args& a)
{
    if (!needs(a, {"name", "doc-id", "order-id", "contact", "ukey-order-cert-id", "pin"}, "enrol-gw"))
        return kUsage;
    if (!login(a))
        return kFailed;
    readCurrentCertificate();
    std::string name = a.get("name"), docId = a.get("doc-id"), tenant = a.get("tenant-type", "PERSONAL"),
                customer = a.get("customer-id"), caType = a.get("ca-type"), validity = a.get("validity", "24"),
                orderId = a.get("order-id"), contact = a.get("contact"), orderCert = a.get("ukey-order-cert-id");
    if (!ZIRRequestCertOnGW(name, docId, tenant, customer, caType, validity, orderId, contact, orderCert))
        return Fail(a, "gateway certificate request");
    if (a.has("no-install"))
        return done(a, false);
    if (!ZIRImportCertOnGW(orderId, contact, orderCert))
        return Fail(a, "gateway certificate download and import");
    return done(a, true);
}

// enrol-install: download and install what was requested earlier.
int enrolInstall(const Args& a)
{
    if (!needs(a, {"pin"}, "enrol-install"))
        return kUsage;
    if (a.has("gw") && !needs(a, {"order-id", "contact", "ukey-order-cert-id"}, "enrol-install --gw"))
        return kUsage;
    if (!login(a))
        return kFailed;
    if (a.has("pair"))
        return ZIRImportDoubleCert() ? installed(a, "certificate pair") : Fail(a, "certificate pair download");
    if (a.has("gw")) {
        std::string contact = a.get("contact"), orderCert = a.get("ukey-order-cert-id");
        return ZIRImportCertOnGW(a.get("order-id"), contact, orderCert) ? installed(a, "certificate")
                                                                        : Fail(a, "gateway certificate download");
    }
    return ZIRImportCertFromJava(a.get("order-id"), a.get("seal-id")) ? installed(a, "certificate")
                                                                      : Fail(a, "certificate download");
}

// enrol-p10: a request to hand to a certificate service by other means.
int enrolP10(const Args& a)
{
    const bool sm2 = a.get("kind", "rsa") == "sm2";
    if (a.get("kind", "rsa") != "rsa" && !sm2)
        return std::cerr << "zirtool: enrol-p10 --kind is rsa or sm2\n", kUsage;
    if (!needs(a, {"name", sm2 ? "org" : "doc-id", "pin"}, "enrol-p10"))
        return kUsage;
    if (!login(a))
        return kFailed;
    readCurrentCertificate();
    std::string device, request, current, container = sm2 ? "CntSM2256" : "";
    const bool ok = sm2 ? ZIRRequestP10(a.get("name"), a.get("org"), device, request)
                        : ZIRRequestP10FromWEB(a.get("name"), a.get("doc-id"), device, request, current, container);
    if (!ok)
        return Fail(a, "certificate request");
    if (a.has("out") && !WriteFileAtomic(a.get("out"), DecodeBase64(request)))
        return std::cerr << "zirtool: cannot write " << a.get("out") << "\n", kFailed;
    if (a.json) {
        std::cout << "{\"ok\":true,\"device\":\"" << JsonEscape(device) << "\",\"container\":\""
                  << JsonEscape(container) << "\",\"request\":\"" << request << "\"}\n";
        return kOk;
    }
    std::cout << "device:    " << device << "\ncontainer: " << container << "\nrequest (Base64 PKCS#10):\n"
              << request << "\n";
    return kOk;
}

// enrol-import: certificates given as files (DER or PEM).
int enrolImport(const Args& a)
{
    if (!needs(a, {"cert", "pin"}, "enrol-import"))
        return kUsage;
    const bool pair = a.has("enc-cert") || a.has("envelope");
    if (pair && !needs(a, {"enc-cert", "envelope"}, "enrol-import"))
        return kUsage;
    std::string sign, enc, envelope;
    if (!certFile(a.get("cert"), sign) || (pair && !certFile(a.get("enc-cert"), enc)))
        return kFailed;
    if (pair) {
        bool readOk = false;
        envelope = EncodeBase64(ReadFileOrEmpty(a.get("envelope"), readOk));
        if (!readOk)
            return std::cerr << "zirtool: cannot read " << a.get("envelope") << "\n", kFailed;
    }
    if (!login(a))
        return kFailed;
    bool ok;
    if (!pair)
        ok = ZIRImportCertFromWEB(sign, a.get("container"));
    else if (a.has("sm2"))
        ok = ZIRImportSM2DoubleCert(sign, enc, envelope);
    else
        ok = ZIRImportDoubleCertFromWEB(sign, enc, envelope, a.get("container"));
    return ok ? installed(a, pair ? "certificate pair" : "certificate") : Fail(a, "certificate import");
}

const bool registered =
    Register({"enrol-rsa",
              "--name N --doc-id D --pin PIN [--order-id O] [--seal-id S] [--validity 12|24] [--telephone T] "
              "[--email E] [--ca-type C] [--platform P] [--customer-id C] [--personal] [--no-install]",
              "request an RSA certificate for a new key pair on the token and install it when issued", enrolRsa}) &&
    Register({"enrol-pair", "--name N --doc-id D --order-id O --pin PIN [--unit U] [--no-install]",
              "request an SM2 signing + encryption certificate pair and install it with the enveloped encryption key",
              enrolPair}) &&
    Register({"enrol-gw",
              "--name N --doc-id D --order-id O --contact C --ukey-order-cert-id U --pin PIN [--tenant-type T] "
              "[--customer-id C] [--ca-type C] [--validity 12|24] [--no-install]",
              "request a certificate through the gateway and install it when issued", enrolGateway}) &&
    Register({"enrol-install", "--pin PIN [--order-id O] [--seal-id S] | --pair | --gw --order-id O --contact C "
                               "--ukey-order-cert-id U",
              "download a certificate (or pair) requested earlier and install it", enrolInstall}) &&
    Register({"enrol-p10", "--name N --doc-id D --pin PIN [--out FILE] | --kind sm2 --name N --org O --pin PIN",
              "make a key pair and PKCS#10 request on the token; print the Base64 request and the device id",
              enrolP10}) &&
    Register({"enrol-import",
              "--cert FILE --pin PIN [--container NAME] [--enc-cert FILE --envelope FILE [--sm2]]",
              "install a certificate (or a pair with its enveloped key) given as DER or PEM files", enrolImport});

} // namespace
} // namespace zirtool
