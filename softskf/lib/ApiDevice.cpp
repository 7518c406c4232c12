// Device entry points: enumeration by plug state, connect/disconnect, state,
// information and random numbers. The device name is the serial number.
#include "device/skf/SkfApi.h"
#include "softskf/lib/Guard.h"
#include "softskf/lib/Sessions.h"

#include <openssl/rand.h>

#include <cstring>

using namespace softskf;

namespace {
// Caps one SKF_GenRandom request at 1,048,576 bytes, which also keeps the cast to int for
// RAND_bytes in range.
constexpr ULONG kMaxRandom = 1u << 20;
}

extern "C" {

SKF_DEVAPI ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  return guarded([&]() -> ULONG {
    if (!pulSize) return SAR_INVALIDPARAMERR;
    // A fresh Store on each call, so the list reflects what is on disk now; a nonzero bPresent
    // keeps only plugged serials.
    Store st(Store::defaultRoot());
    std::vector<std::string> names;
    for (const auto& s : st.listSerials())
      if (!bPresent || st.isPlugged(s)) names.push_back(s);
    return writeNameList(names, szNameList, pulSize);
  });
}

SKF_DEVAPI ULONG SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  return guarded([&]() -> ULONG {
    std::string name;
    if (!phDev) return SAR_INVALIDPARAMERR;
    if (!szName) return SAR_INVALIDPARAMERR;
    if (!readName(szName, kMaxSerial, name)) return SAR_NAMELENERR;
    auto dev = std::make_shared<DeviceSession>();
    dev->root = Store::defaultRoot();
    dev->serial = name;
    // An unplugged serial gives SAR_DEVICE_REMOVED, and the session is dropped without being
    // registered.
    if (!dev->store().isPlugged(name)) return SAR_DEVICE_REMOVED;
    // No parent: the device handle is a root, and closing it closes every handle registered
    // beneath it.
    HANDLE h = HandleTable::instance().add(Kind::Device, dev, nullptr);
    if (!h) return SAR_MEMORYERR;
    *phDev = h;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
  return guarded([&]() -> ULONG {
    return HandleTable::instance().close(hDev, Kind::Device) ? SAR_OK : SAR_INVALIDHANDLEERR;
  });
}

// Works by name and needs no connection.
SKF_DEVAPI ULONG SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  return guarded([&]() -> ULONG {
    std::string name;
    if (!pulDevState || !szDevName) return SAR_INVALIDPARAMERR;
    if (!readName(szDevName, kMaxSerial, name)) return SAR_NAMELENERR;
    // Read from disk on every call: the admin CLI plugs and unplugs from
    // another process.
    *pulDevState = Store(Store::defaultRoot()).isPlugged(name) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    if (!pDevInfo) return SAR_INVALIDPARAMERR;
    DEVINFO info;
    // Zeroing first means each strncpy, limited to size - 1, leaves a terminated string; longer
    // labels and serials are cut short.
    std::memset(&info, 0, sizeof info);
    info.Version = {1, 0};
    std::strncpy(info.Manufacturer, "softskf", sizeof info.Manufacturer - 1);
    std::strncpy(info.Issuer, "softskf", sizeof info.Issuer - 1);
    std::strncpy(info.Label, d.snap->label.c_str(), sizeof info.Label - 1);
    std::strncpy(info.SerialNumber, d.snap->serial.c_str(), sizeof info.SerialNumber - 1);
    info.HWVersion = {1, 0};
    info.FirmwareVersion = {1, 0};
    info.AlgSymCap = SGD_SM4_ECB;
    info.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
    info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
    info.TotalSpace = static_cast<ULONG>(kTotalSpace);
    size_t used = d.snap->usedSpace();
    // Clamped at zero so that usage above kTotalSpace cannot wrap the unsigned subtraction.
    info.FreeSpace = static_cast<ULONG>(used >= kTotalSpace ? 0 : kTotalSpace - used);
    info.MaxECCBufferSize = static_cast<ULONG>(kMaxFileSize);
    info.MaxBufferSize = static_cast<ULONG>(kMaxFileSize);
    *pDevInfo = info;
    return SAR_OK;
  });
}

SKF_DEVAPI ULONG SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  return guarded([&]() -> ULONG {
    DevRef d;
    ULONG rc = resolveDevice(hDev, d);
    if (rc != SAR_OK) return rc;
    // A zero length is a parameter error, not a no-op.
    if (!pbRandom || ulRandomLen == 0) return SAR_INVALIDPARAMERR;
    if (ulRandomLen > kMaxRandom) return SAR_INDATALENERR;
    // RAND_bytes returns 1 only on success; anything else becomes SAR_GENRANDERR.
    return RAND_bytes(pbRandom, static_cast<int>(ulRandomLen)) == 1 ? SAR_OK : SAR_GENRANDERR;
  });
}

}  // extern "C"
