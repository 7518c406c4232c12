// GM object registration. OpenSSL 3 already knows some of the OIDs (SM2 with
// SM3 under its own NID); OBJ_create refuses those rows and the row takes the
// existing NID, so every row ends up with a usable NID.
#include "crypto/CCrypto.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstdio>
#include <mutex>

#include "core/StdoutDiagnostics.h"

namespace {

struct GmRow {
    int id;
    int nid;
    const char* oid;
    const char* sn;
    const char* ln;
};

GmRow gNIDs[zir_gm::kRowCount] = {
    {1195, 0, "1.2.156.10197.1.103", "SSF33", "ssf33"},
    {1196, 0, "1.2.156.10197.1.104", "SM4", "sm4"},
    {1197, 0, "1.2.156.10197.1.301.1", "SM2-Sign", "sm2Sign"},
    {1198, 0, "1.2.156.10197.1.301.2", "SM2-EXC", "sm2Exchange"},
    {1199, 0, "1.2.156.10197.1.301.3", "SM2-ENC", "sm2Encryption"},
    {1200, 0, "1.2.156.10197.1.401.1", "SM3-NOKEY", "sm3NoKey"},
    {1201, 0, "1.2.156.10197.1.401.2", "SM3-KEY", "sm3Key"},
    {1202, 0, "1.2.156.10197.1.501", "SM2-SM3", "sm3WithSM2Encryption"},
    {1203, 0, "1.2.156.10197.6.1.4.2.1", "MSG-DATA", "message-data"},
    {1204, 0, "1.2.156.10197.6.1.4.2.2", "MSG-SIGNED", "message-signedData"},
    {1205, 0, "1.2.156.10197.6.1.4.2.3", "MSG-ENVELOPED", "message-enveloped"},
    {1206, 0, "1.2.156.10197.6.1.4.2.4", "MSG-SIGNEDANDENVELOPED", "message-signedAndEnveloped"},
    {1207, 0, "1.2.156.10197.6.1.4.2.5", "MSG-ENCRYPTED", "message-encrypted"},
    {1208, 0, "1.2.156.10197.6.1.4.2.6", "MSG-KEYEXCHANGE", "message-keyExchange"},
};

std::once_flag g_once;

void RegisterAll()
{
    for (int i = 0; i < zir_gm::kRowCount; ++i) {
        GmRow& row = gNIDs[i];
        // An OID OpenSSL knows already keeps its NID; only unknown OIDs get a
        // new object (a name clash alone must not register a duplicate OID).
        int nid = OBJ_txt2nid(row.oid);
        if (nid == NID_undef)
            nid = OBJ_create(row.oid, row.sn, row.ln);
        if (nid == NID_undef) {
            // Short or long name taken by another OID: register the OID alone.
            nid = OBJ_create(row.oid, nullptr, nullptr);
        }
        row.nid = nid;
        char line[128];
        std::snprintf(line, sizeof line, "gNIDs[%d].nid=%d,id=%d,sn=%s", i, row.nid, row.id, row.sn);
        StdoutDiagnostic(line, "\r\n");
    }
    ERR_clear_error();
}

} // namespace

void CCrypto::CryptoNid_create()
{
    std::call_once(g_once, RegisterAll);
}

int CCrypto::CryptoNid_get(int row)
{
    CryptoNid_create();
    if (row < 0 || row >= zir_gm::kRowCount)
        return 0;
    return gNIDs[row].nid;
}

int CCrypto::GetNid(int id)
{
    return CryptoNid_get(id - zir_gm::kFirstId);
}

int CCrypto::IdOfNid(int nid)
{
    if (nid == NID_undef)
        return 0;
    CryptoNid_create();
    for (const GmRow& row : gNIDs)
        if (row.nid == nid)
            return row.id;
    return 0;
}

const char* CCrypto::OidOf(int id)
{
    int row = id - zir_gm::kFirstId;
    if (row < 0 || row >= zir_gm::kRowCount)
        return nullptr;
    return gNIDs[row].oid;
}
