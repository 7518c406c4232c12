// Owning holders for the OpenSSL objects of the OCSP and CRL queries.
#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/OsslPtr.h"

namespace revocation_detail {
inline void freeCertIds(STACK_OF(OCSP_CERTID)* s) { sk_OCSP_CERTID_pop_free(s, OCSP_CERTID_free); }
inline void freeStrings(STACK_OF(OPENSSL_STRING)* s) { X509_email_free(s); }
// A stack that borrows its certificates: only the stack itself is freed.
inline void freeBorrowedCerts(STACK_OF(X509)* s) { sk_X509_free(s); }
inline void freeOpensslChar(char* p) { OPENSSL_free(p); }
} // namespace revocation_detail

using OcspRequestPtr = OsslPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using OcspResponsePtr = OsslPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using OcspBasicPtr = OsslPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using OcspCertIdPtr = OsslPtr<OCSP_CERTID, OCSP_CERTID_free>;
using OcspCertIdStackPtr = OsslPtr<STACK_OF(OCSP_CERTID), revocation_detail::freeCertIds>;
using OpensslStringStackPtr = OsslPtr<STACK_OF(OPENSSL_STRING), revocation_detail::freeStrings>;
using BorrowedX509StackPtr = OsslPtr<STACK_OF(X509), revocation_detail::freeBorrowedCerts>;
using X509CrlPtr = OsslPtr<X509_CRL, X509_CRL_free>;
using CrlDistPointsPtr = OsslPtr<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using OpensslCharPtr = OsslPtr<char, revocation_detail::freeOpensslChar>;
