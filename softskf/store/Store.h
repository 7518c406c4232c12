// The device store: one folder per device under a root folder
// (ZIR_SOFTSKF_DIR), holding
//   token.dat   the device's whole state (TokenCodec), replaced atomically
//   .lock       flock target that serialises writers across processes
//   unplugged   present while the device is "unplugged"
//
// Every write is read-modify-write of token.dat under a process-wide mutex
// (threads of this process) and an exclusive flock (other processes), through
// a temporary file that is fsynced and renamed over the old one, followed by
// an fsync of the folder. Readers never lock: a rename is atomic, so they see
// the old or the new file, never a mix. Parsed files are cached per device and
// revalidated with stat() on every load, so the hot signing path costs two
// stat calls, not a parse.
#pragma once

#include "softskf/store/TokenModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace softskf {

using TokenSnapshot = std::shared_ptr<const TokenData>;

class Store {
 public:
  explicit Store(std::string root);

  // ZIR_SOFTSKF_DIR, else $HOME/.softskf, else /tmp/softskf-<uid>.
  static std::string defaultRoot();
  static bool validSerial(const std::string& s);

  const std::string& root() const { return root_; }
  std::vector<std::string> listSerials() const;
  bool exists(const std::string& serial) const;
  bool isPlugged(const std::string& serial) const;
  // Only the plug marker (one stat), for callers that just loaded the device.
  bool markedUnplugged(const std::string& serial) const;

  // SAR_OK, SAR_DEVICE_REMOVED when the device is gone, SAR_FILEERR when its
  // file cannot be read or does not decode.
  uint32_t load(const std::string& serial, TokenSnapshot& out) const;

  // Runs fn on a freshly read copy under both locks; when fn returns SAR_OK
  // and sets `write`, the copy is persisted (and fsynced) before update returns.
  using Mutation = std::function<uint32_t(TokenData&, bool& write)>;
  uint32_t update(const std::string& serial, const Mutation& fn) const;

  // SAR_FILE_ALREADY_EXIST when a device with that serial exists.
  uint32_t create(const TokenData& t) const;
  uint32_t remove(const std::string& serial) const;
  uint32_t setPlugged(const std::string& serial, bool plugged) const;

 private:
  std::string deviceDir(const std::string& serial) const;
  std::string root_;
};

// Writes `data` to `path` atomically (temporary file, fsync, rename, fsync of
// the folder). Returns false on any failure, leaving `path` untouched.
bool atomicWriteFile(const std::string& path, const std::string& data);

}  // namespace softskf
