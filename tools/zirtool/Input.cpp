/*
 * Turns what the user supplies outside the command line into checked bytes: PINs from an option,
 * one line of standard input or an echo-free terminal prompt; whole input files; certificates and
 * signed messages reduced to DER; and output written either in place or through a temporary file
 * renamed over the target. CheckOutputPath is meant to run before any costly work, so that a path
 * WriteOutput will reject fails early. Helpers that report failure fill a `why` text and return
 * false, and systemError turns the current errno into that text, so it must be read right after
 * the failing call. OpenSSL objects are held in unique_ptrs whose deleter types carry the matching
 * free function.
 */
#include "Input.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "Command.h"

namespace zirtool {
namespace {

// The free function is a template argument, so each pointer type below knows its own release call
// and stores nothing beyond the raw pointer.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD, EVP_MD_free>>;
// Frees every element of the sequence with ASN1_TYPE_free, then the stack itself.
void freeSequence(ASN1_SEQUENCE_ANY* s) { sk_ASN1_TYPE_pop_free(s, ASN1_TYPE_free); }
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, Deleter<ASN1_SEQUENCE_ANY, freeSequence>>;

// One line from descriptor 0, byte by byte (nothing read beyond the line,
// so a second "-" option reads the next line). False at end of input with
// nothing read.
bool readLine(std::string& line)
{
    line.clear();
    char c;
    bool any = false;
    for (;;) {
        // A one-byte read() is used instead of a buffered stream so that no bytes past the newline
        // are consumed and the next call still finds them.
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // `any` is set for a bare "\n" too, so an empty line returns true with an empty `line`;
        // callers test emptiness themselves.
        any = true;
        if (c == '\n')
            break;
        line.push_back(c);
    }
    // Drops one trailing carriage return, so "1234\r\n" gives "1234".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

// A prompt on standard error, the answer read from the terminal on standard
// input with echo off (restored on every path). Echo goes off before the
// prompt shows, so nothing typed after it can be echoed; what was typed
// before it is discarded.
bool promptWithoutEcho(const std::string& prompt, std::string& answer)
{
    termios saved{};
    // When standard input is not a terminal, tcgetattr fails and the read goes ahead with the
    // terminal settings untouched.
    const bool haveTerm = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveTerm) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL keeps the newline echoed, so the cursor still moves on after the hidden answer.
        quiet.c_lflag |= ECHONL;
        // TCSAFLUSH also throws away input typed before the prompt, so it cannot be taken as the
        // answer.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::cerr << prompt << std::flush;
    const bool ok = readLine(answer);
    if (haveTerm)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    // With no answer the prompt line was never ended, so a newline is written to keep the next
    // error line on its own line.
    if (!ok)
        std::cerr << "\n";
    return ok;
}

std::string folderOf(const std::string& path)
{
    // Examples: "a.txt" gives ".", "/x" gives "/", "d/e/f" gives "d/e".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string systemError() { return std::strerror(errno); }

// Writes all of bytes to fd, across short writes and interruptions.
bool writeAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Runs WipeText over the value on destruction, so it runs on every exit path of a caller that
// holds the Secret.
Secret::~Secret() { WipeText(value); }

std::string ReadPin(const Args& args, const std::string& name, const std::string& prompt, Secret& pin)
{
    // Order of sources: an explicit value first, then "-" for one stdin line, then a prompt, and
    // the prompt only when stdin is a terminal.
    if (args.values.count(name)) {
        const std::string& given = args.values.at(name);
        if (given != "-") {
            if (given.empty())
                return "option '--" + name + "' needs a non-empty PIN";
            pin.value = given;
            return "";
        }
        if (!readLine(pin.value) || pin.value.empty())
            return "--" + name + " -: no PIN on standard input (one line expected)";
        return "";
    }
    // Without a terminal there is nobody to answer a prompt, so a usage error is returned instead
    // of a read that might never end.
    if (!isatty(STDIN_FILENO))
        return "needs --" + name + " PIN (or --" + name +
               " - to read it from standard input; without it zirtool asks only on a terminal)";
    if (!promptWithoutEcho(prompt + ": ", pin.value) || pin.value.empty())
        return "no " + prompt + " entered";
    return "";
}

bool ReadInput(const std::string& path, std::string& bytes, std::string& why)
{
    if (path.empty()) {
        why = "empty file name";
        return false;
    }
    struct stat st {};
    // A folder is refused with its own message before opening, so the user sees why instead of a
    // generic read error.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        why = "cannot read " + path + ": it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path + ": " + systemError();
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    // Only bad() is checked, so an empty file succeeds with empty bytes.
    if (in.bad()) {
        why = "cannot read " + path + ": read error";
        return false;
    }
    bytes = ss.str();
    return true;
}

bool CheckOutputPath(const std::string& path, std::string& why)
{
    if (path.empty()) {
        why = "empty file name";
        return false;
    }
    struct stat st {};
    // An existing device or pipe is written in place by WriteOutput, so only its own write
    // permission matters here.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = "cannot write " + path + ": it is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            if (::access(path.c_str(), W_OK) != 0) {
                why = "cannot write " + path + ": " + systemError();
                return false;
            }
            return true;
        }
    }
    // Regular or missing targets are replaced by creating a temporary file in this folder and
    // renaming it, which needs write and search permission on the folder.
    const std::string dir = folderOf(path);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        why = "cannot write " + path + ": folder " + dir + ": " + systemError();
        return false;
    }
    return true;
}

bool WriteOutput(const std::string& path, const std::string& bytes, bool secret, std::string& why)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe: write into it; it cannot be replaced.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool ok = fd >= 0 && writeAll(fd, bytes);
        if (!ok)
            why = "cannot write " + path + ": " + systemError();
        if (fd >= 0)
            ::close(fd);
        return ok;
    }
    // The temporary file lives beside the target, so the final rename stays within one file
    // system.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);  // 0600, created exclusively
    if (fd < 0) {
        why = "cannot write " + path + ": " + systemError();
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && !secret) {
        // umask can only be read by setting it, so it is restored at once; with umask 022 a
        // non-secret output ends up 0644, while a secret one keeps mkstemp's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(fd, 0666 & ~mask) == 0;
    }
    // Data is flushed to disk before the rename, so the path never names a file whose contents
    // were not yet written.
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        why = "cannot write " + path + ": " + systemError();
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        why = "cannot write " + path + ": " + systemError();
        ok = false;
    }
    // The temporary file is removed on any failure, including a failed rename.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

bool CertificateDer(const std::string& bytes, const std::string& path, std::string& der, std::string& why)
{
    X509Ptr cert;
    // Any "-----BEGIN" marker anywhere in the bytes sends them down the PEM branch, and the first
    // certificate block found is used.
    if (bytes.find("-----BEGIN") != std::string::npos) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        cert.reset(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!cert) {
            why = path + " holds PEM but no certificate";
            return false;
        }
    } else {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(bytes.size())));
        // The DER branch also requires the parse to consume every byte, so trailing data after the
        // certificate is rejected.
        if (!cert || p != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {
            why = path + " is neither a PEM nor a DER certificate";
            return false;
        }
    }
    unsigned char* out = nullptr;
    // i2d_X509 allocates `out` when it is given a null pointer, and that buffer is freed with
    // OPENSSL_free once copied.
    const int len = i2d_X509(cert.get(), &out);
    if (len <= 0) {
        why = path + ": the certificate cannot be encoded";
        return false;
    }
    der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
    return true;
}

bool MessageDer(const std::string& bytes, std::string& der)
{
    // Non-PEM input is passed through unchanged and unparsed; checking it is left to whoever
    // decodes the DER.
    if (bytes.find("-----BEGIN") == std::string::npos) {
        der = bytes;
        return true;
    }
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    // PEM_read_bio takes the first PEM block whatever its type name, and all three buffers it
    // fills are freed after copying.
    if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1)
        return false;
    der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    return true;
}

std::string CertificatePem(const std::string& der)
{
    std::string body = EncodeBase64(der), pem = "-----BEGIN CERTIFICATE-----\n";
    // The Base64 body is cut into 64-character lines; a 1336-character body gives 20 full lines
    // and one of 56.
    for (size_t i = 0; i < body.size(); i += 64)
        pem += body.substr(i, 64) + "\n";
    return pem + "-----END CERTIFICATE-----\n";
}

SignatureKind KindOfSignature(const std::string& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    // Only the outer SEQUENCE and its direct elements are parsed; the first element decides the
    // kind.
    SequencePtr seq(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
    if (!seq || sk_ASN1_TYPE_num(seq.get()) < 1)
        return SignatureKind::Unknown;
    const ASN1_TYPE* first = sk_ASN1_TYPE_value(seq.get(), 0);
    if (ASN1_TYPE_get(first) == V_ASN1_OBJECT) {
        char oid[64];
        // The final argument 1 asks for the dotted numeric form, which is what the two comparisons
        // below expect.
        OBJ_obj2txt(oid, sizeof oid, first->value.object, 1);
        if (std::strcmp(oid, "1.2.840.113549.1.7.2") == 0)
            return SignatureKind::Pkcs7;
        if (std::strcmp(oid, "1.2.156.10197.6.1.4.2.2") == 0)
            return SignatureKind::Sm2Message;
        return SignatureKind::Unknown;
    }
    // Exactly two INTEGERs, as in an (r, s) pair, are taken as a bare signature.
    if (sk_ASN1_TYPE_num(seq.get()) == 2 && ASN1_TYPE_get(first) == V_ASN1_INTEGER &&
        ASN1_TYPE_get(sk_ASN1_TYPE_value(seq.get(), 1)) == V_ASN1_INTEGER)
        return SignatureKind::BareSignature;
    return SignatureKind::Unknown;
}

std::string Sm3(const std::string& bytes)
{
    // EVP_MD_fetch looks up SM3 among the loaded providers; when it is unavailable, or any digest
    // step fails, the result is an empty string rather than a digest.
    MdPtr md(EVP_MD_fetch(nullptr, "SM3", nullptr));
    MdCtxPtr ctx(EVP_MD_CTX_new());
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), out, &n) != 1)
        return std::string();
    return std::string(reinterpret_cast<char*>(out), n);
}

} // namespace zirtool
