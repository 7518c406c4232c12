// CertManager: enrolment between the exported API and the token. It turns a
// distinguished-name text into an X.509 name, creates a container and a key
// pair on the current SKF token, builds a PKCS#10 request signed on the token,
// hands it with the device id to the certificate service, and imports issued
// certificates into the container that holds their key.
//
// Rules every flow keeps:
//   * the token is held (LockForSequence) while a container is created, its
//     key pair generated and the request signed, so no other call can move the
//     open container in between; it is never held across a network call;
//   * a failing step leaves the token as it was: a container the flow created
//     is deleted again (one that existed before, code 30, is left alone);
//   * the last-error text carries the failing step's message, not that of
//     the clean-up.
//
// Only static operations, no state. Threads: any API thread.
#pragma once

#include <string>
#include <vector>

#include "core/ByteArray.h"
#include "core/CResult.h"
#include "core/OsslPtr.h"

// Kind of certificate a request is for; the requests made here do not depend
// on it.
enum EnCertTypeTag { CERT_TYPE_SIGN = 0, CERT_TYPE_ENC = 1 };

class CertManager {
public:
    // "K=V,K=V,..." in order, each value a UTF8String. A "," or "\" inside a
    // value is written "\," or "\\" (EscapeDnValue). Parts without "=" and
    // keys OpenSSL does not know are left out. Null for an empty text.
    static X509NamePtr CreateDN(const std::string& dn);
    static std::string EscapeDnValue(const std::string& value);

    // RSA request for a new 2048-bit key in a new container (see
    // NextRsaContainerName). currentContainer receives the name of the
    // container this token object created last when one is open; newContainer
    // the name of the container made for the request. Empty on failure, with
    // the failure in result (code 30: the container exists already).
    static ByteArray GenP10CertRequest(std::string& dn, unsigned, unsigned bits, unsigned, EnCertTypeTag,
                                       std::string& currentContainer, std::string& newContainer,
                                       CResult& result);
    // SM2 request for a new key pair in "CntSM2" + bits, after containers
    // without a signing certificate were removed (code 58 when "CntSM2256"
    // holds one already).
    static ByteArray GenSM2P10CertRequest(std::string& dn, unsigned, unsigned bits, unsigned, EnCertTypeTag,
                                          CResult& result);
    static CResult GenerateP10(std::string dn, ByteArray& out);
    // Raw 32-byte coordinates of a new SM2 key pair in "CntSM2256".
    static CResult GenECCKeyPair(ByteArray& x, ByteArray& y);

    // Request flows: the nine strings after dn go to the service call of the
    // same name, after the Base64 request and the device id.
    static CResult RequestCert(std::string dn, std::string name, std::string docID, std::string telephone,
                               std::string email, std::string validity, std::string orderId, std::string caType,
                               std::string platformName, std::string customerId);
    static CResult PersonalRequestCert(std::string dn, std::string name, std::string docID, std::string telephone,
                                       std::string email, std::string validity, std::string orderId,
                                       std::string caType, std::string platformName, std::string customerId);
    static CResult RequestCertOnGW(std::string& dn, std::string& name, std::string& docId, std::string& tenantType,
                                   std::string& customerId, std::string& caType, std::string& validity,
                                   std::string& orderId, std::string& contact, std::string& ukeyOrderCertId);
    // SM2 request for a signing and encryption pair (GenerateP10), sent with
    // the device id and orderId.
    static CResult RequestDoubleCert(const std::string& dn, std::string orderId);

    // Imports a Base64 signing certificate, or with both encCert and envelope
    // an RSA certificate pair and its enveloped encryption key. An empty
    // containerName means the container holding the certificate's key (the
    // first listed one when none does) and receives its name. A named
    // container holding a signing key the certificate does not certify is
    // refused (code 121).
    static CResult ImportCert(std::string& containerName, std::string& signCertBase64, std::string encCertBase64,
                              std::string envelopeBase64);
    // SM2 certificate pair and enveloped encryption key pair (DER and
    // ENVELOPEDKEYBLOB bytes) into the container holding the signing
    // certificate's key (else the open or first container).
    static CResult ImportSm2DoubleCert(const ByteArray& signCert, const ByteArray& encCert,
                                       const ByteArray& envelope);

    // The container a new RSA request goes into: "CntRSA<bits>_0" when no
    // container is open; "CntRSA2048_1" after "CntRSA2048"; the created name
    // with its numeric suffix plus one ("CntRSA2048_3" -> "CntRSA2048_4");
    // otherwise (nothing created, or no numeric suffix) the first
    // "CntRSA<bits>_N" not in `existing`.
    static std::string NextRsaContainerName(unsigned bits, bool containerOpen, const std::string& created,
                                            const std::vector<std::string>& existing);
};
