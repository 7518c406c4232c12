/*
 * Turns a TokenRecord into line-based text that ends in a SHA-256 checksum, parses that text back
 * with strict per-field checks, and keeps the result as a single file in a store folder.
 * encodeToken and decodeToken form the pair that save and load use. save encodes the record and
 * writes a private temporary file while holding a process-wide mutex and a flock on the folder's
 * lock file, then renames the temporary file over the token file. load stats, reads and decodes
 * the file without taking a lock. remove takes the same mutex and lock before it unlinks.
 */
#include "softshe/store/TokenStore.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace softshe {
namespace {

const char kMagic[] = "softshe-token 1";
// Only decodeToken enforces these bounds on the PIN iteration count; encodeToken writes
// pinIterations as it is.
constexpr uint32_t kMinIterations = 1000;
constexpr uint32_t kMaxIterations = 10000000;

std::mutex g_writeMutex;  // writers of this process (the lock file covers other processes)

// Returns an empty string if the digest fails, and decodeToken treats that as a checksum mismatch.
std::string sha256Hex(const std::string& text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1)
        return std::string();
    return toHex(md, n);
}

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// One "name value..." line; an empty byte field is written as "-".
std::string field(const Bytes& b) { return b.empty() ? "-" : toHex(b); }
// "-" decodes to empty bytes; any other text must be non-empty and accepted by fromHex, so a blank
// field never passes as empty.
bool parseField(const std::string& text, Bytes& out)
{
    if (text == "-") {
        out.clear();
        return true;
    }
    return !text.empty() && fromHex(text, out);
}

// Loops until every byte is written, because write may write fewer bytes than asked. It retries on
// EINTR, and treats a zero-byte write as failure so the loop cannot spin forever.
bool writeAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// EEXIST is accepted, but the stat check must then confirm a directory, so a regular file at this
// path fails. An existing folder keeps its current mode.
bool makeFolder(const std::string& path, std::string& error)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
    }
    error = "cannot create the store folder " + path + ": " + std::strerror(errno);
    return false;
}

// Exclusive flock on the store's lock file for the life of the object.
class FileLock {
public:
    // flock blocks until other holders release the lock. If open succeeds but flock fails, the
    // descriptor is closed so ok() reports false.
    explicit FileLock(const std::string& path)
    {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);  // releases the lock
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace

// The checksum covers every line up to and including the newline that ends the stamp line.
std::string encodeToken(const TokenRecord& t)
{
    std::string body = std::string(kMagic) + "\n";
    body += "type " + t.type + "\n";
    body += "cert " + field(t.cert) + "\n";
    body += "pin " + field(t.pinSalt) + " " + std::to_string(t.pinIterations) + " " + field(t.pinVerifier) + "\n";
    body += "key " + field(t.sealedKey) + "\n";
    body += "stamp " + field(t.stamp) + "\n";
    return body + "checksum " + sha256Hex(body) + "\n";
}

// Uses the last "checksum " in the text, which must start a line. The remainder must be exactly
// the hex digest plus one newline, so trailing bytes or a second newline fail before any field is
// parsed.
bool decodeToken(const std::string& text, TokenRecord& out)
{
    const size_t at = text.rfind("checksum ");
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n'))
        return false;
    const std::string body = text.substr(0, at);
    const std::string expected = sha256Hex(body);
    const std::string stored = text.substr(at + 9);
    if (expected.empty() || stored != expected + "\n")
        return false;
    std::istringstream in(body);
    std::string line;
    if (!std::getline(in, line) || line != kMagic)
        return false;
    TokenRecord t;
    // Index order is type, cert, pin, key, stamp. A repeated line falls into the final else and
    // fails. A field whose hex fails to parse leaves its flag false, so the check after the loop
    // rejects the file.
    bool seen[5] = {false, false, false, false, false};
    while (std::getline(in, line)) {
        auto w = splitWords(line);
        if (w.empty())
            return false;
        if (w[0] == "type" && w.size() == 2 && !seen[0]) {
            t.type = w[1];
            seen[0] = true;
        } else if (w[0] == "cert" && w.size() == 2 && !seen[1]) {
            seen[1] = parseField(w[1], t.cert);
        } else if (w[0] == "pin" && w.size() == 4 && !seen[2]) {
            char* end = nullptr;
            unsigned long n = std::strtoul(w[2].c_str(), &end, 10);
            // Rejects trailing characters such as "1000x". A negative text like "-5" wraps to a
            // huge value under strtoul and fails the upper bound.
            if (!end || *end || n < kMinIterations || n > kMaxIterations)
                return false;
            t.pinIterations = static_cast<uint32_t>(n);
            seen[2] = parseField(w[1], t.pinSalt) && parseField(w[3], t.pinVerifier);
        } else if (w[0] == "key" && w.size() == 2 && !seen[3]) {
            seen[3] = parseField(w[1], t.sealedKey);
        } else if (w[0] == "stamp" && w.size() == 2 && !seen[4]) {
            seen[4] = parseField(w[1], t.stamp);
        } else {
            return false;
        }
    }
    for (bool s : seen)
        if (!s)
            return false;
    // Semantic checks: the verifier must be exactly 32 bytes; cert, salt and sealed key must be
    // non-empty; only the stamp may be empty.
    if ((t.type != "rsa" && t.type != "sm2") || t.cert.empty() || t.cert.size() > kMaxCertLength ||
        t.pinSalt.empty() || t.pinVerifier.size() != 32 || t.sealedKey.empty() || t.stamp.size() > kMaxStampLength)
        return false;
    // out is assigned only on success; every failure path leaves it untouched.
    out = std::move(t);
    return true;
}

TokenStore::TokenStore(std::string root) : m_root(std::move(root)) {}

// Tries the sources in order and skips an environment variable that is set but empty.
std::string TokenStore::defaultRoot()
{
    if (const char* dir = std::getenv("ZIR_SOFTSHE_DIR"); dir && *dir)
        return dir;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.softshe";
    return "/tmp/softshe-" + std::to_string(::getuid());
}

bool TokenStore::exists() const
{
    return ::access(tokenFile().c_str(), F_OK) == 0;
}

LoadResult TokenStore::load(TokenRecord& out) const
{
    struct stat st {};
    // Only ENOENT maps to Missing; any other stat failure, such as a permission error, counts as
    // Corrupt.
    if (::stat(tokenFile().c_str(), &st) != 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Corrupt;
    // Larger than any token the store writes: not ours.
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(4 * kMaxStampLength))
        return LoadResult::Corrupt;
    std::ifstream in(tokenFile(), std::ios::binary);
    if (!in)
        return LoadResult::Corrupt;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return LoadResult::Corrupt;
    return decodeToken(ss.str(), out) ? LoadResult::Ok : LoadResult::Corrupt;
}

bool TokenStore::save(const TokenRecord& t, std::string& error) const
{
    std::lock_guard<std::mutex> guard(g_writeMutex);
    if (!makeFolder(m_root, error))
        return false;
    FileLock lock(m_root + "/.lock");
    if (!lock.ok()) {
        error = "cannot lock the store " + m_root;
        return false;
    }
    // The pid suffix keeps temporary files from different processes apart.
    const std::string tmp = tokenFile() + ".tmp." + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = encodeToken(t);
    // fchmod enforces 0600 even when the temporary file already existed, because O_CREAT applies
    // its mode only on creation. close is always reached and its result is checked, since close
    // can report a delayed write error.
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // errno comes from whichever step failed last. The leftover temporary file is unlinked so no
    // partial token remains beside token.dat.
    if (!ok || ::rename(tmp.c_str(), tokenFile().c_str()) != 0) {
        error = "cannot write " + tokenFile() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself must reach the disk before the caller is told.
    int dir = ::open(m_root.c_str(), O_RDONLY | O_CLOEXEC);
    // A failure to open or fsync the folder is ignored; save still returns true.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool TokenStore::remove(std::string& error) const
{
    std::lock_guard<std::mutex> guard(g_writeMutex);
    // A missing token is reported as an error, and this check runs before the lock is taken.
    if (!exists()) {
        error = "no token in " + m_root;
        return false;
    }
    FileLock lock(m_root + "/.lock");
    if (::unlink(tokenFile().c_str()) != 0) {
        error = "cannot remove " + tokenFile() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace softshe
