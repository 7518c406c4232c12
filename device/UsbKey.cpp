#include "device/UsbKey.h"

#include "cert/CertSnapshot.h"
#include "device/VendorQuirks.h"

UsbKey::~UsbKey() = default;

std::shared_ptr<const CertSnapshot> UsbKey::Certificate() const
{
    std::lock_guard<std::mutex> lock(m_certMutex);
    return m_cert;
}

void UsbKey::SetCertificate(std::shared_ptr<const CertSnapshot> snapshot)
{
    // The old snapshot is released outside the lock (it may be the last
    // reference, and freeing it is not the readers' business).
    {
        std::lock_guard<std::mutex> lock(m_certMutex);
        m_cert.swap(snapshot);
    }
}

int UsbKey::CurrentCertType() const
{
    auto cert = Certificate();
    return cert ? cert->certType() : 0;
}

const VendorQuirks& UsbKey::Quirks() const
{
    return QuirksOf(m_libName);
}

bool UsbKey::StampImageIsRaw() const
{
    return Quirks().rawStampImage;
}
