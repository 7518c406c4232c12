// A test double token: an in-memory UsbKey with a PIN and a retry counter,
// for tests of the registry and the API frame without a device.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "core/CResult.h"
#include "device/UsbKey.h"

// Stands in for a device-backed key. Only the PIN check has behaviour; the certificate read
// answers an empty success, and every crypto call throws.
class FakeToken : public UsbKey {
public:
    // The token starts initialised, with PIN "123456" and six tries. type sets what getType()
    // answers, which is how a test makes a token of another kind.
    explicit FakeToken(std::string id, int type = 0, std::string pin = "123456", int retries = 6)
        : m_id(std::move(id)), m_pin(std::move(pin)), m_retries(retries)
    {
        m_type = type;
        m_isInit = true;
        m_libName = "libfake.so";
    }

    // After Remove, GetDeviceId answers an empty string, while getType and the PIN state stay as
    // they were.
    void Remove() override { m_isInit = false; }
    int getType() override { return m_type; }
    int getCertType() override { return m_certType; }
    std::string GetDeviceId() override { return m_isInit ? m_id : std::string(); }
    std::string GetIssuerCN() override { return "Fake CA"; }
    CResult GetCertData() override { return CResult(); }
    CResult GetStampImg(ByteArray&, int&, int&, std::string&, std::string&) override { return notImpl(); }
    // The order of the checks decides the answer. A counter already at zero fails with its own
    // code before the PIN is compared, so even the right PIN is refused once the counter has run
    // out. A wrong PIN decrements first and reports the new count: starting from 6, six wrong PINs
    // report 5, 4, 3, 2, 1, 0. A right PIN sets the verified flag but does not restore the
    // counter.
    CResult VerifyPin(std::string& pin, int& retries) override
    {
        // Counted before the throw, so calls that end in an exception show in the count too.
        ++verifyCalls;
        if (throwOnVerify)
            throw std::runtime_error("device exploded");
        if (m_retries == 0) {
            retries = 0;
            return CResult::Fail(0x0A000025, "FakeToken", "VerifyPin", __LINE__);
        }
        if (pin != m_pin) {
            retries = --m_retries;
            m_isVerifyPin = false;
            return CResult::Fail(20, "FakeToken", "VerifyPin", __LINE__);
        }
        m_isVerifyPin = true;
        return CResult();
    }
    CResult EncryptDataByPrivKey(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult SignDigest(ByteArray, ByteArray&) override { return notImpl(); }
    CResult SignData(ByteArray, ByteArray&, int) override { return notImpl(); }
    CResult Sign(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult SM2SignWithFormat(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult SM2SignDigest(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult SM2VerifyDigest(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult SignSM2P7(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult VerifySM2P7(ByteArray&, ByteArray&) override { return notImpl(); }
    CResult DecryptRSAData(ByteArray&, ByteArray&, BOOL_T) override { return notImpl(); }

    // Atomic so that a test can read it while another thread calls VerifyPin.
    std::atomic<int> verifyCalls{0};
    bool throwOnVerify = false;

protected:
    int m_certType = 0;  // what getCertType() answers

private:
    // Declared to return CResult so each override can return its call, but it always throws. Any
    // crypto call on the fake therefore ends in std::runtime_error.
    static CResult notImpl() { throw std::runtime_error("not implemented"); }
    std::string m_id;
    std::string m_pin;
    int m_retries;
};
