#include "device/UsbKey.h"


UsbKey::~UsbKey()
{
    ReleaseRecords();
}

void UsbKey::ReleaseRecords()
{
    m_certInfo.reset();
    m_stampImage.reset();
    if (m_x509) {
        X509_free(m_x509);
        m_x509 = nullptr;
    }
    m_isInit = false;
}
