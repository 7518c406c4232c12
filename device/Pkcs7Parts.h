// Pieces shared by the PKCS#7 signers of both token kinds: the time-stamp
// attribute and the DER encoding of a finished message.
#pragma once

#include <openssl/pkcs7.h>

#include "core/ByteArray.h"

// Asks the time-stamp service for a token over the signature value and adds
// it as the unsigned time-stamp attribute. Failure is not fatal: the
// signature stands without it, and the last-error text stays as it was.
void AddTimeStampAttribute(PKCS7_SIGNER_INFO* si);

// DER of the message into out; false (out untouched) when it does not encode.
bool Pkcs7ToDer(PKCS7* p7, ByteArray& out);
