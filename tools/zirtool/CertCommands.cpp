// PIN, certificate, container and seal commands. PINs come from --pin or, with
// "--pin -", from the first line of standard input (so they need not show in
// the process list); they are wiped after use.
#include <iostream>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {


// A PIN option's value; "-" reads one line from standard input.
bool pinOption(const Args& a, const std::string& name, std::string& pin)
{
    if (!a.has(name))
        return false;
    pin = a.get(name);
    if (pin == "-") {
        pin.clear();
        std::getline(std::cin, pin);
    }
    return true;
}

std::string jsonList(const std::string& joined)
{
    std::string out = "[";
    size_t start = 0;
    bool first = true;
    while (!joined.empty() && start <= joined.size()) {
        size_t end = joined.find(';', start);
        std::string item = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out += (first ? "\"" : ",\"") + JsonEscape(item) + "\"";
        first = false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return out + "]";
}

int printList(const Args& a, const char* key, const std::string& joined)
{
    if (a.json) {
        std::cout << "{\"ok\":true,\"" << key << "\":" << jsonList(joined) << "}\n";
        return kOk;
    }
    size_t start = 0;
    while (!joined.empty() && start <= joined.size()) {
        size_t end = joined.find(';', start);
        std::cout << joined.substr(start, end == std::string::npos ? std::string::npos : end - start) << "\n";
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return kOk;
}

int okLine(const Args& a, const std::string& text)
{
    std::cout << (a.json ? "{\"ok\":true}\n" : text + "\n");
    return kOk;
}

int changePin(const Args& a)
{
    std::string oldPin, newPin;
    if (!pinOption(a, "old", oldPin) || !pinOption(a, "new", newPin))
        return std::cerr << "zirtool: change-pin needs --old PIN --new PIN\n", kUsage;
    bool ok = ZIRChangePIN(oldPin, newPin);
    WipeText(oldPin);
    WipeText(newPin);
    return ok ? okLine(a, "PIN changed") : Fail(a, "change PIN");
}

int unblockPin(const Args& a)
{
    std::string newPin;
    if (!pinOption(a, "new", newPin))
        return std::cerr << "zirtool: unblock-pin needs --new PIN\n", kUsage;
    bool ok = ZIRUnblockPIN(newPin);
    WipeText(newPin);
    return ok ? okLine(a, "PIN unblocked") : Fail(a, "unblock PIN");
}

int certInfo(const Args& a)
{
    static const char* const labels[] = {"device",      "subject CN",        "subject C",      "subject O",
                                         "serial",      "valid from",        "valid to",       "algorithm",
                                         "issuer CN",   "issuer C",          "issuer L",       "issuer ST",
                                         "issuer O",    "issuer OU",         "issuer email"};
    static const char* const keys[] = {"device",   "subjectCN", "subjectC", "subjectO", "serial",
                                       "validFrom", "validTo",  "algorithm", "issuerCN", "issuerC",
                                       "issuerL",  "issuerST",  "issuerO",  "issuerOU", "issuerEmail"};
    std::string v[15];
    if (!ZIRGetCertInfo(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13],
                        v[14], std::string(), std::string()))
        return Fail(a, "read certificate");
    bool sm2 = ZIRCurrentCertIsSM2();
    if (a.json) {
        std::cout << "{\"ok\":true";
        for (int i = 0; i < 15; ++i)
            std::cout << ",\"" << keys[i] << "\":\"" << JsonEscape(v[i]) << "\"";
        std::cout << ",\"sm2\":" << (sm2 ? "true" : "false") << "}\n";
        return kOk;
    }
    for (int i = 0; i < 15; ++i)
        std::cout << labels[i] << std::string(14 - std::string(labels[i]).size(), ' ') << v[i] << "\n";
    std::cout << "SM2           " << (sm2 ? "yes" : "no") << "\n";
    return kOk;
}

int certExport(const Args& a)
{
    if (!a.has("out"))
        return std::cerr << "zirtool: cert-export needs --out FILE\n", kUsage;
    std::string cert;
    bool ok = a.has("enc") ? ZIRGetEncCertData(cert) : ZIRGetCertData(cert);
    if (!ok)
        return Fail(a, "read certificate");
    if (!WriteFileAtomic(a.get("out"), DecodeBase64(cert)))
        return std::cerr << "zirtool: cannot write " << a.get("out") << "\n", kFailed;
    return okLine(a, "certificate (DER) written to " + a.get("out"));
}

int containers(const Args& a)
{
    std::string names = ZIRGetContainers();
    if (names.empty() && ZIRGetLastError() == "无法识别到UKey" && ZIRGetDeviceIds().empty())
        return Fail(a, "list containers");
    return printList(a, "containers", names);
}

int seals(const Args& a)
{
    std::string names = ZIRGetUkeyStampImgNames();
    if (names.empty() && !checkZIR())
        return Fail(a, "list seal images");
    return printList(a, "seals", names);
}

int sealExport(const Args& a)
{
    if (!a.has("name") || !a.has("out"))
        return std::cerr << "zirtool: seal-export needs --name NAME --out FILE\n", kUsage;
    std::string name = a.get("name"), image;
    if (!ZIRGetImgWithName(name, image))
        return Fail(a, "read seal image");
    std::string bytes = DecodeBase64(image);
    if (!WriteFileAtomic(a.get("out"), bytes))
        return std::cerr << "zirtool: cannot write " << a.get("out") << "\n", kFailed;
    if (a.json) {
        std::cout << "{\"ok\":true,\"name\":\"" << JsonEscape(name) << "\",\"bytes\":" << bytes.size() << "}\n";
        return kOk;
    }
    std::cout << bytes.size() << " bytes of " << name << " written to " << a.get("out") << "\n";
    return kOk;
}

int sealImport(const Args& a)
{
    std::string pin;
    if (!a.has("file") || !a.has("name") || !pinOption(a, "pin", pin))
        return std::cerr << "zirtool: seal-import needs --file FILE --name NAME --pin PIN\n", kUsage;
    bool readOk = false;
    std::string bytes = ReadFileOrEmpty(a.get("file"), readOk);
    if (!readOk) {
        WipeText(pin);
        return std::cerr << "zirtool: cannot read " << a.get("file") << "\n", kFailed;
    }
    int verified = ZIRVerifyPin(pin, "");
    WipeText(pin);
    if (verified != -1)
        return Fail(a, "verify PIN");
    if (!ZIRImportSeal(EncodeBase64(bytes), a.get("name")))
        return Fail(a, "import seal");
    return okLine(a, "seal " + a.get("name") + " imported (" + std::to_string(bytes.size()) + " bytes)");
}

const bool registered =
    Register({"change-pin", "--old PIN --new PIN", "change the user PIN (\"-\" reads a PIN from stdin)", changePin}) &&
    Register({"unblock-pin", "--new PIN", "unblock the user PIN with the configured administrator PIN", unblockPin}) &&
    Register({"cert-info", "", "show the items of the current token's signing certificate", certInfo}) &&
    Register({"cert-export", "--out FILE [--enc]", "write the signing (or encryption) certificate as DER", certExport}) &&
    Register({"containers", "", "list the containers of the current token", containers}) &&
    Register({"seals", "", "list the seal files (images and seal.dat) of the current token", seals}) &&
    Register({"seal-export", "--name NAME --out FILE", "write one seal image to a file", sealExport}) &&
    Register({"seal-import", "--file FILE --name NAME --pin PIN",
              "verify the PIN and write FILE to the token as seal NAME", sealImport});

} // namespace
} // namespace zirtool
