/*
 * Keeps each device's state in one checksummed file under a root folder and gives readers an
 * immutable parsed snapshot. Snapshots are cached per path behind a stat signature. Writers
 * (update, create, remove, setPlugged) take the process-wide write mutex, then an exclusive flock
 * on the relevant .lock file, and install new content through atomicWriteFile. After an update,
 * the freshly written text is placed in the same cache that load consults. Readers take only the
 * short cache mutex and never the write locks.
 */
#include "softskf/store/Store.h"

#include "softskf/store/TokenCodec.h"
#include "device/skf/SkfTypes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace softskf {
namespace {

// Threads of this process that write any device; the flock below only
// excludes other processes (flock is per open file description).
std::mutex& writeMutex() {
  // A function-local static is built on first use, so any thread may call this before main's own
  // setup without ordering concerns.
  static std::mutex m;
  return m;
}

// Compared field by field: any change of device, inode, size, or modification or change time makes
// load reparse the file.
struct FileSig {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;
  bool operator==(const FileSig& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs &&
           ctimeNs == o.ctimeNs;
  }
};

// Times become signed nanoseconds so one integer compare covers seconds and fraction; macOS and
// Linux name the stat fields differently.
FileSig sigOf(const struct stat& st) {
  FileSig s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
#ifdef __APPLE__
  s.mtimeNs = int64_t(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
  s.ctimeNs = int64_t(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
  s.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
  return s;
}

// The data is a shared snapshot, so replacing an entry does not disturb threads still holding the
// previous one.
struct CacheEntry {
  FileSig sig;
  TokenSnapshot data;
};

// Parsed token files keyed by path; any thread may load, so it has a lock.
struct Cache {
  std::mutex m;
  std::map<std::string, CacheEntry> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}

// Non-copyable, so each descriptor is closed exactly once; a failed open (negative fd) is never
// closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// st is refilled by fstat on the opened descriptor, so the signature describes the bytes actually
// read, even if the path is replaced after an earlier stat.
bool readAll(const std::string& path, std::string& out, struct stat& st) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (::fstat(fd.get(), &st) != 0) return false;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // An interrupted read is retried; any other error fails, leaving errno for the caller to map
    // ENOENT and others.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Syncing the folder makes a rename or unlink in it durable, not only the file contents.
bool fsyncDir(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Examples: a/b gives a, /x gives /, x gives the current folder.
std::string parentOf(const std::string& path) {
  auto p = path.rfind('/');
  return p == std::string::npos ? "." : (p == 0 ? "/" : path.substr(0, p));
}

// Builds every prefix ending before a slash, then the whole path. For /r/s that is the empty
// prefix (skipped), /r, then /r/s. Existing folders are accepted, and the final stat confirms a
// directory.
bool mkdirs(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Exclusive flock on a lock file for the life of the object.
class FileLock {
 public:
  // If the open fails, or flock fails with something other than EINTR, ok() is false and the
  // destructor does not unlock.
  explicit FileLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_.get() >= 0) {
      int r;
      do {
        r = ::flock(fd_.get(), LOCK_EX);
      } while (r != 0 && errno == EINTR);
      locked_ = r == 0;
    }
  }
  ~FileLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  bool ok() const { return locked_; }

 private:
  Fd fd_;
  bool locked_ = false;
};

std::string tokenPath(const std::string& dir) { return dir + "/token.dat"; }

// Temporary files left by a writer that was killed mid-write. Only called
// with the device's flock held, when no other writer can own one.
void removeStaleTemps(const std::string& dir) {
  // Matches any name containing .tmp., which covers the temporaries of both token.dat and the
  // unplugged marker.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (n.find(".tmp.") != std::string::npos) ::unlink((dir + "/" + n).c_str());
  }
}

// The text is decoded outside the cache lock, which is taken only to store the result under st's
// signature.
uint32_t decodeInto(const std::string& path, const std::string& text, const struct stat& st,
                    TokenSnapshot& out) {
  auto t = decodeToken(text);
  if (!t) return SAR_FILEERR;
  auto snap = std::make_shared<const TokenData>(std::move(*t));
  {
    std::lock_guard<std::mutex> g(cache().m);
    cache().entries[path] = CacheEntry{sigOf(st), snap};
  }
  out = std::move(snap);
  return SAR_OK;
}

}  // namespace

bool atomicWriteFile(const std::string& path, const std::string& data) {
  static std::atomic<unsigned> counter{0};
  // pid plus a per-process counter keeps temporaries distinct across processes and across threads
  // of this one.
  std::string tmp = path + ".tmp." + std::to_string(::getpid()) + "." +
                    std::to_string(counter.fetch_add(1));
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
      if (n < 0 && errno == EINTR) continue;
      // A write returning 0 is treated as a failure rather than retried, so the loop cannot spin
      // forever.
      if (n <= 0) {
        ::unlink(tmp.c_str());
        return false;
      }
      off += static_cast<size_t>(n);
    }
    // The data must reach disk before the rename exposes it under the real name.
    if (::fsync(fd.get()) != 0) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  // rename replaces the file atomically, so readers see either the old file or the new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return fsyncDir(parentOf(path));
}

Store::Store(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string Store::defaultRoot() {
  if (const char* d = std::getenv("ZIR_SOFTSKF_DIR"); d && *d) return d;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.softskf";
  return "/tmp/softskf-" + std::to_string(::getuid());
}

bool Store::validSerial(const std::string& s) {
  // Rejecting a leading dot excludes . and .. and hidden names such as .lock. The allowed
  // characters exclude the slash, so a serial names exactly one folder under the root.
  if (s.empty() || s.size() > kMaxSerial || s[0] == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string Store::deviceDir(const std::string& serial) const { return root_ + "/" + serial; }

// Lists only folders holding a regular token.dat, sorted by name.
std::vector<std::string> Store::listSerials() const {
  std::vector<std::string> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(root_.c_str()), ::closedir);
  if (!d) return out;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string n = e->d_name;
    if (validSerial(n) && exists(n)) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Store::exists(const std::string& serial) const {
  if (!validSerial(serial)) return false;
  struct stat st;
  return ::stat(tokenPath(deviceDir(serial)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Store::isPlugged(const std::string& serial) const {
  if (!exists(serial)) return false;
  struct stat st;
  return ::stat((deviceDir(serial) + "/unplugged").c_str(), &st) != 0 && errno == ENOENT;
}

bool Store::markedUnplugged(const std::string& serial) const {
  struct stat st;
  // Any stat result other than ENOENT, including other errors, counts as unplugged. isPlugged
  // additionally requires the device to exist.
  return !(::stat((deviceDir(serial) + "/unplugged").c_str(), &st) != 0 && errno == ENOENT);
}

uint32_t Store::load(const std::string& serial, TokenSnapshot& out) const {
  if (!validSerial(serial)) return SAR_DEVICE_REMOVED;
  const std::string path = tokenPath(deviceDir(serial));
  struct stat st;
  // A missing file means the device is gone; other stat errors are file errors.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? SAR_DEVICE_REMOVED : SAR_FILEERR;
  {
    std::lock_guard<std::mutex> g(cache().m);
    auto it = cache().entries.find(path);
    // A cache hit costs only this stat plus a map lookup under the cache mutex.
    if (it != cache().entries.end() && it->second.sig == sigOf(st)) {
      out = it->second.data;
      return SAR_OK;
    }
  }
  std::string text;
  // errno is the one left by the failing open, fstat or read inside readAll.
  if (!readAll(path, text, st)) return errno == ENOENT ? SAR_DEVICE_REMOVED : SAR_FILEERR;
  return decodeInto(path, text, st, out);
}

uint32_t Store::update(const std::string& serial, const Mutation& fn) const {
  if (!validSerial(serial)) return SAR_DEVICE_REMOVED;
  const std::string dir = deviceDir(serial);
  // Lock order is write mutex, then flock; every writer here follows it.
  std::lock_guard<std::mutex> g(writeMutex());
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return SAR_DEVICE_REMOVED;
  FileLock lock(dir + "/.lock");
  if (!lock.ok()) return SAR_DEVICE_REMOVED;
  const std::string path = tokenPath(dir);
  std::string text;
  // Always reads from disk rather than the cache, so fn sees the latest state written by any
  // process.
  if (!readAll(path, text, st)) return errno == ENOENT ? SAR_DEVICE_REMOVED : SAR_FILEERR;
  auto t = decodeToken(text);
  if (!t) return SAR_FILEERR;
  bool write = false;
  // fn may change t freely; nothing is written unless it returns SAR_OK and sets write.
  uint32_t rc = fn(*t, write);
  if (rc != SAR_OK || !write) return rc;
  // Never write what the next load would refuse as corrupt.
  if (!withinLimits(*t)) return SAR_INDATALENERR;
  removeStaleTemps(dir);
  // Each persisted write advances the generation, e.g. 7 in the file becomes 8.
  t->generation++;
  std::string encoded = encodeToken(*t);
  if (!atomicWriteFile(path, encoded)) return SAR_WRITEFILEERR;
  // Caches the just-written text under the new file's signature, so the next load skips parsing.
  // The flock is still held, so no other writer can replace the file between the rename and this
  // stat.
  if (::stat(path.c_str(), &st) == 0) {
    TokenSnapshot ignored;
    decodeInto(path, encoded, st, ignored);
  }
  return SAR_OK;
}

uint32_t Store::create(const TokenData& t) const {
  if (!validSerial(t.serial) || !withinLimits(t)) return SAR_INVALIDPARAMERR;
  if (!mkdirs(root_)) return SAR_WRITEFILEERR;
  std::lock_guard<std::mutex> g(writeMutex());
  // The root lock serialises creators across processes, so the exists check and the mkdir below
  // cannot interleave with another create.
  FileLock rootLock(root_ + "/.lock");
  if (!rootLock.ok()) return SAR_WRITEFILEERR;
  const std::string dir = deviceDir(t.serial);
  if (exists(t.serial)) return SAR_FILE_ALREADY_EXIST;
  // EEXIST is accepted, so a folder left without a token.dat can be reused.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SAR_WRITEFILEERR;
  FileLock lock(dir + "/.lock");
  if (!lock.ok()) return SAR_WRITEFILEERR;
  return atomicWriteFile(tokenPath(dir), encodeToken(t)) ? SAR_OK : SAR_WRITEFILEERR;
}

uint32_t Store::remove(const std::string& serial) const {
  if (!exists(serial)) return SAR_DEVICE_REMOVED;
  std::lock_guard<std::mutex> g(writeMutex());
  FileLock rootLock(root_ + "/.lock");
  const std::string dir = deviceDir(serial);
  {
    FileLock lock(dir + "/.lock");
    if (!lock.ok()) return SAR_WRITEFILEERR;
    // token.dat first: from that instant every reader sees the device as gone.
    if (::unlink(tokenPath(dir).c_str()) != 0) return SAR_WRITEFILEERR;
    fsyncDir(dir);
  }
  // Everything else in the folder, including .lock and the marker, is then removed; failures here
  // are not reported.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (d) {
    while (struct dirent* e = ::readdir(d.get())) {
      std::string n = e->d_name;
      if (n != "." && n != "..") ::unlink((dir + "/" + n).c_str());
    }
  }
  ::rmdir(dir.c_str());
  fsyncDir(root_);
  return SAR_OK;
}

uint32_t Store::setPlugged(const std::string& serial, bool plugged) const {
  if (!exists(serial)) return SAR_DEVICE_REMOVED;
  std::lock_guard<std::mutex> g(writeMutex());
  const std::string dir = deviceDir(serial);
  FileLock lock(dir + "/.lock");
  if (!lock.ok()) return SAR_WRITEFILEERR;
  const std::string marker = dir + "/unplugged";
  // Plugging removes the marker, and an already-absent marker is accepted; unplugging writes it
  // atomically.
  if (plugged) {
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return SAR_WRITEFILEERR;
    return fsyncDir(dir) ? SAR_OK : SAR_WRITEFILEERR;
  }
  return atomicWriteFile(marker, "unplugged\n") ? SAR_OK : SAR_WRITEFILEERR;
}

}  // namespace softskf
