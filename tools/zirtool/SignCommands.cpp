// Signing, verification and encryption commands: files in, files out, so a
// user can script signing with the current token. Every token command takes
// --pin (each zirtool run is a new session, so the PIN is verified first).
#include <iostream>

#include "Command.h"
#include "api/zir.h"

namespace zirtool {
namespace {

bool needs(const Args& a, std::initializer_list<const char*> names, const char* cmd)
{
    for (const char* n : names)
        if (!a.has(n)) {
            std::cerr << "zirtool: " << cmd << " needs --" << n << "\n";
            return false;
        }
    return true;
}

// Verifies the PIN given with --pin on the current token, then reads its
// certificate as a client does before it signs or decrypts: the kind of
// certificate (RSA or SM2) picks the signature and decryption forms.
bool login(const Args& a)
{
    if (ZIRVerifyPin(a.get("pin"), a.get("device")) != -1) {
        std::cerr << "zirtool: PIN not verified: " << ZIRGetLastError() << "\n";
        return false;
    }
    std::string cert;
    ZIRGetCertData(cert);
    return true;
}

bool readInput(const Args& a, const char* opt, std::string& bytes)
{
    bool ok = false;
    bytes = ReadFileOrEmpty(a.get(opt), ok);
    if (!ok)
        std::cerr << "zirtool: cannot read " << a.get(opt) << "\n";
    return ok;
}

int writeOutput(const Args& a, const std::string& bytes, const char* what)
{
    if (!WriteFileAtomic(a.get("out"), bytes)) {
        std::cerr << "zirtool: cannot write " << a.get("out") << "\n";
        return kFailed;
    }
    if (a.json)
        std::cout << "{\"ok\":true,\"out\":\"" << JsonEscape(a.get("out")) << "\",\"bytes\":" << bytes.size() << "}\n";
    else
        std::cout << what << " written to " << a.get("out") << " (" << bytes.size() << " bytes)\n";
    return kOk;
}

// sign --kind seal|digest|data|p7|p7-detached|sm2-digest --in FILE --out FILE --pin PIN
int sign(const Args& a)
{
    if (!needs(a, {"kind", "in", "out", "pin"}, "sign"))
        return kUsage;
    std::string in;
    if (!readInput(a, "in", in) || !login(a))
        return kFailed;
    const std::string kind = a.get("kind");
    std::string sig;
    bool ok;
    std::string b = EncodeBase64(in);
    if (kind == "seal")
        ok = ZIRSignSeal(b, sig);
    else if (kind == "digest")
        ok = ZIRSignDigest(b, sig);
    else if (kind == "data") {
        std::string raw = in;
        ok = ZIRSignData(raw, a.get("pin"), sig);
    } else if (kind == "p7" || kind == "p7-detached")
        ok = ZIRSignP7(b, sig, kind == "p7-detached" ? 1 : 0);
    else if (kind == "sm2-digest")
        ok = ZIRSignSM2Digest(b, sig);
    else {
        std::cerr << "zirtool: unknown --kind " << kind << "\n";
        return kUsage;
    }
    if (!ok)
        return Fail(a, "sign " + kind);
    return writeOutput(a, DecodeBase64(sig), "signature");
}

// verify --kind p7|sm2-digest --sig FILE [--data FILE] [--cert-out FILE]
int verify(const Args& a)
{
    if (!needs(a, {"kind", "sig"}, "verify"))
        return kUsage;
    std::string sig, data;
    if (!readInput(a, "sig", sig) || (a.has("data") && !readInput(a, "data", data)))
        return kFailed;
    bool ok;
    std::string cert;
    if (a.get("kind") == "p7")
        ok = ZIRVerifySignData(EncodeBase64(data), EncodeBase64(sig), "");
    else if (a.get("kind") == "sm2-digest")
        ok = ZIRVerifySM2Digest(EncodeBase64(data), EncodeBase64(sig), cert);
    else
        return std::cerr << "zirtool: unknown --kind " << a.get("kind") << "\n", kUsage;
    if (a.json)
        std::cout << "{\"ok\":" << (ok ? "true" : "false") << "}\n";
    else
        std::cout << (ok ? "signature valid\n" : "signature NOT valid\n");
    if (ok && a.has("cert-out") && !cert.empty())
        WriteFileAtomic(a.get("cert-out"), DecodeBase64(cert));
    return ok ? kOk : kFailed;
}

// encrypt --cert FILE(DER) --in FILE --out FILE  (RSA to a certificate)
int encrypt(const Args& a)
{
    if (!needs(a, {"cert", "in", "out"}, "encrypt"))
        return kUsage;
    std::string cert, in, out;
    if (!readInput(a, "cert", cert) || !readInput(a, "in", in))
        return kFailed;
    if (!ZIREncDataPubKey(in, EncodeBase64(cert), out))
        return Fail(a, "encrypt");
    return writeOutput(a, DecodeBase64(out), "ciphertext");
}

// decrypt --in FILE --out FILE --pin PIN [--raw-sm2]
int decrypt(const Args& a)
{
    if (!needs(a, {"in", "out", "pin"}, "decrypt"))
        return kUsage;
    std::string in, out;
    if (!readInput(a, "in", in) || !login(a))
        return kFailed;
    std::string c = EncodeBase64(in);
    if (a.has("raw-sm2")) {
        if (!ZIREccDeCrypt(c, out))
            return Fail(a, "decrypt");
        out = DecodeBase64(out);
    } else if (!ZIRDecDataPriKey(c, out)) {
        return Fail(a, "decrypt");
    }
    return writeOutput(a, out, "plaintext");
}

const bool registered =
    Register({"sign", "--kind seal|digest|data|p7|p7-detached|sm2-digest --in FILE --out FILE --pin PIN",
              "sign a file with the current token (signature written as DER/binary)", sign}) &&
    Register({"verify", "--kind p7|sm2-digest --sig FILE [--data FILE] [--cert-out FILE]",
              "verify a PKCS#7 signature or an SM2 signed message over a digest", verify}) &&
    Register({"encrypt", "--cert CERT.der --in FILE --out FILE", "RSA-encrypt a file to a certificate", encrypt}) &&
    Register({"decrypt", "--in FILE --out FILE --pin PIN [--raw-sm2]",
              "decrypt a file with the current token's encryption key", decrypt});

} // namespace
} // namespace zirtool
