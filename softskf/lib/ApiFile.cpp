// File entry points. A file's size is fixed when it is created; reads and
// writes are checked against it and against the file's access rights.
#include "device/skf/SkfApi.h"
#include "softskf/lib/Guard.h"
#include "softskf/lib/Sessions.h"

#include <cstring>

using namespace softskf;

namespace {

// Whether the session's login state satisfies an access right.
bool allowed(AppSession& s, uint32_t rights) {
  // SECURE_ANYONE_ACCOUNT passes without taking the lock. Other values are bit masks: the user bit
  // is met by a user login and the admin bit by an admin login, so a value with both bits accepts
  // either login.
  if (rights == SECURE_ANYONE_ACCOUNT) return true;
  std::lock_guard<std::mutex> g(s.m);
  return ((rights & SECURE_USER_ACCOUNT) && s.user) || ((rights & SECURE_ADM_ACCOUNT) && s.admin);
}

ULONG rightsError(uint32_t rights) {
  // No login can satisfy SECURE_NEVER_ACCOUNT, so it fails with SAR_FAIL instead of asking for a
  // login.
  return rights == SECURE_NEVER_ACCOUNT ? SAR_FAIL : SAR_USER_NOT_LOGGED_IN;
}

ULONG updateApp(const AppSession& s, const std::function<ULONG(AppRecord&)>& fn) {
  return s.dev->store().update(s.dev->serial, [&](TokenData& t, bool& write) -> ULONG {
    AppRecord* a = t.findApp(s.name);
    // The app is found again by name inside the update, and its uid must match the session's. An
    // application deleted and recreated under the same name is therefore not edited through an old
    // handle.
    if (!a || a->uid != s.uid) return SAR_APPLICATION_NOT_EXISTS;
    size_t before = t.usedSpace();
    ULONG rc = fn(*a);
    // Only growth is limited. A change that does not raise usage succeeds even when the token is
    // already over kTotalSpace, and write is set only on success.
    if (rc == SAR_OK && t.usedSpace() > before && t.usedSpace() > kTotalSpace) return SAR_NO_ROOM;
    write = rc == SAR_OK;
    return rc;
  });
}

// Linear search of the record the handle resolved to, outside any store update; the update
// callbacks look the name up again.
const FileRecord* findFile(const AppRecord& a, const std::string& n) {
  for (const auto& f : a.files)
    if (f.name == n) return &f;
  return nullptr;
}

}  // namespace

extern "C" {

SKF_DEVAPI ULONG SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize,
                                ULONG ulReadRights, ULONG ulWriteRights) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szFileName) return SAR_INVALIDPARAMERR;
    if (!readName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    if (!validRights(ulReadRights) || !validRights(ulWriteRights)) return SAR_INVALIDPARAMERR;
    // Files are preallocated, so an oversized request is reported as no room rather than as bad
    // input.
    if (ulFileSize > kMaxFileSize) return SAR_NO_ROOM;
    if (!allowed(*a.app, a.rec->createFileRights)) return rightsError(a.rec->createFileRights);
    return updateApp(*a.app, [&](AppRecord& app) -> ULONG {
      // Duplicates and the file count are checked inside the update, against the stored record.
      if (app.findFile(name)) return SAR_FILE_ALREADY_EXIST;
      if (app.files.size() >= kMaxFiles) return SAR_NO_ROOM;
      FileRecord f;
      f.name = name;
      f.readRights = ulReadRights;
      f.writeRights = ulWriteRights;
      // The full size is allocated zero-filled now; later writes only overwrite bytes inside it.
      f.data.assign(ulFileSize, 0);
      app.files.push_back(std::move(f));
      return SAR_OK;
    });
  });
}

SKF_DEVAPI ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szFileName) return SAR_INVALIDPARAMERR;
    if (!readName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    const FileRecord* f = findFile(*a.rec, name);
    if (!f) return SAR_FILE_NOT_EXIST;
    // Deleting a file needs its write rights.
    if (!allowed(*a.app, f->writeRights)) return rightsError(f->writeRights);
    return updateApp(*a.app, [&](AppRecord& app) -> ULONG {
      for (auto it = app.files.begin(); it != app.files.end(); ++it)
        if (it->name == name) {
          app.files.erase(it);
          return SAR_OK;
        }
      // The file may have vanished between the check above and the update.
      return SAR_FILE_NOT_EXIST;
    });
  });
}

SKF_DEVAPI ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::vector<std::string> names;
    // Lists names with no rights check.
    for (const auto& f : a.rec->files) names.push_back(f.name);
    return writeNameList(names, szFileList, pulSize);
  });
}

SKF_DEVAPI ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName,
                                 FILEATTRIBUTE* pFileInfo) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szFileName || !pFileInfo) return SAR_INVALIDPARAMERR;
    if (!readName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    const FileRecord* f = findFile(*a.rec, name);
    if (!f) return SAR_FILE_NOT_EXIST;
    FILEATTRIBUTE info;
    std::memset(&info, 0, sizeof info);
    // info was zeroed, so the name ends in a terminator whenever it is shorter than FileName.
    std::memcpy(info.FileName, name.data(), name.size());
    info.FileSize = static_cast<ULONG>(f->data.size());
    info.ReadRights = f->readRights;
    info.WriteRights = f->writeRights;
    *pFileInfo = info;
    return SAR_OK;
  });
}

// ulSize is the number of bytes wanted and the capacity of pbOutData;
// *pulOutLen receives the number read (callers do not all set it on input).
SKF_DEVAPI ULONG SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                              ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szFileName || !pulOutLen) return SAR_INVALIDPARAMERR;
    if (!readName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    const FileRecord* f = findFile(*a.rec, name);
    if (!f) return SAR_FILE_NOT_EXIST;
    if (!allowed(*a.app, f->readRights)) return rightsError(f->readRights);
    // An offset equal to the file size is allowed and reads nothing. For example, a 100-byte file
    // read at offset 90 with ulSize 50 gives n = 10.
    if (ulOffset > f->data.size()) return SAR_INDATALENERR;
    size_t n = std::min<size_t>(ulSize, f->data.size() - ulOffset);
    // With no buffer, only the count that would be read is returned.
    if (!pbOutData) {
      *pulOutLen = static_cast<ULONG>(n);
      return SAR_OK;
    }
    if (n) std::memcpy(pbOutData, f->data.data() + ulOffset, n);
    *pulOutLen = static_cast<ULONG>(n);
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset,
                               BYTE* pbData, ULONG ulSize) {
  return guarded([&]() -> ULONG {
    AppRef a;
    ULONG rc = resolveApp(hApplication, a);
    if (rc != SAR_OK) return rc;
    std::string name;
    if (!szFileName || (!pbData && ulSize)) return SAR_INVALIDPARAMERR;
    if (!readName(szFileName, kMaxFileName, name)) return SAR_NAMELENERR;
    const FileRecord* f = findFile(*a.rec, name);
    if (!f) return SAR_FILE_NOT_EXIST;
    if (!allowed(*a.app, f->writeRights)) return rightsError(f->writeRights);
    // Summed in 64 bits so a large offset cannot wrap past the check; writes never grow a file.
    if (uint64_t(ulOffset) + ulSize > f->data.size()) return SAR_INDATALENERR;
    // The caller's bytes are copied before the update, and the bounds are checked again inside it
    // against the stored record.
    Bytes data(pbData, pbData + ulSize);
    return updateApp(*a.app, [&](AppRecord& app) -> ULONG {
      FileRecord* rec = app.findFile(name);
      if (!rec) return SAR_FILE_NOT_EXIST;
      if (uint64_t(ulOffset) + data.size() > rec->data.size()) return SAR_INDATALENERR;
      std::copy(data.begin(), data.end(), rec->data.begin() + ulOffset);
      return SAR_OK;
    });
  });
}

}  // extern "C"
