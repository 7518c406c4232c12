#include "softskf/store/TokenModel.h"

namespace softskf {

ContainerRecord* AppRecord::findContainer(const std::string& n) {
  for (auto& c : containers)
    if (c.name == n) return &c;
  return nullptr;
}

FileRecord* AppRecord::findFile(const std::string& n) {
  for (auto& f : files)
    if (f.name == n) return &f;
  return nullptr;
}

AppRecord* TokenData::findApp(const std::string& n) {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

const AppRecord* TokenData::findApp(const std::string& n) const {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}

size_t TokenData::usedSpace() const {
  size_t used = 0;
  for (auto& a : apps) {
    for (auto& f : a.files) used += f.data.size();
    for (auto& c : a.containers)
      used += c.signCert.size() + c.encCert.size() + c.signKey.sealedPrivate.size() +
              c.encKey.sealedPrivate.size();
  }
  return used;
}

}  // namespace softskf
