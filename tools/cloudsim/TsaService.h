// RFC 3161 time-stamp answers signed by the simulator's TSA certificate.
//
// Thread use: respond() runs on any HTTP worker; each call builds its own
// TS_RESP_CTX, and the serial counter is atomic.
#pragma once

#include "Faults.h"
#include "Ossl.h"

#include <atomic>
#include <string>

namespace cloudsim {

class Pki;

class TsaService {
public:
    explicit TsaService(const Pki& pki);
    // DER TimeStampResp for a DER TimeStampReq; kind may ask for a wrong
    // imprint, nonce or signature, or a rejection (NotSuccess).
    Bytes respond(const Bytes& request, FaultKind kind, std::string& err);

private:
    static ASN1_INTEGER* nextSerial(TS_RESP_CTX* ctx, void* self);

    const Pki& pki_;
    std::atomic<unsigned long long> serial_;
};

// Header check of the time-stamp API: token = hex MD5(timestamp + salt),
// timestamp within windowSeconds of now (0: not checked).
bool checkTsaToken(const std::string& timestamp, const std::string& token, const std::string& salt,
                   long windowSeconds, std::string& err);

}  // namespace cloudsim
