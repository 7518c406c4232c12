// Arguments that come from outside the command line: files, PINs, and the
// PEM or DER encodings of certificates and signed messages. Everything here
// runs before the token is touched.
#pragma once

#include <string>

namespace zirtool {

struct Args;

// A PIN (or any secret) that is wiped when it goes out of scope.
struct Secret {
    std::string value;
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret();
};

// The PIN of option `--name`: its value; "-" reads one line of standard
// input; without the option, a prompt without echo when standard input is a
// terminal. Returns "" on success, else the usage error (exit 2).
std::string ReadPin(const Args& args, const std::string& name, const std::string& prompt, Secret& pin);

// The whole file; false with `why` set.
bool ReadInput(const std::string& path, std::string& bytes, std::string& why);
// Whether path can be written later: its folder exists and is writable, and
// it is not a folder. False with `why` set.
bool CheckOutputPath(const std::string& path, std::string& why);
// Writes bytes to path. A regular file (or a new one) is replaced whole
// through a temporary file beside it, readable by the owner only when
// `secret`; anything else (/dev/null, a pipe) is written in place.
bool WriteOutput(const std::string& path, const std::string& bytes, bool secret, std::string& why);

// DER of a certificate given as PEM or DER; false with `why` set.
bool CertificateDer(const std::string& bytes, const std::string& path, std::string& der, std::string& why);
// DER of a signed message given as PEM (PKCS7, CMS) or DER.
bool MessageDer(const std::string& bytes, std::string& der);
// PEM of a DER certificate.
std::string CertificatePem(const std::string& der);

// The kind of a DER signature file.
enum class SignatureKind { Pkcs7, Sm2Message, BareSignature, Unknown };
SignatureKind KindOfSignature(const std::string& der);

// SM3 of the bytes (for SM2 messages made over data).
std::string Sm3(const std::string& bytes);

} // namespace zirtool
