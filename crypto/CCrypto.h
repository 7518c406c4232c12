// CCrypto: the GM object table. Each row carries a fixed id of our own
// (1195..1208) and the NID OpenSSL gave the row's OID in this process. Code
// names GM objects by the fixed id and converts with GetNid; the id is never
// a NID itself (OpenSSL 3 uses 1195..1208 for unrelated built-in objects).
//
// Threads: registration runs once (std::call_once); afterwards the table is
// only read, so any thread may call the getters.
#pragma once

namespace zir_gm {
// Fixed table ids.
constexpr int kSsf33 = 1195;
constexpr int kSm4 = 1196;
constexpr int kSm2Sign = 1197;
constexpr int kSm2Exchange = 1198;
constexpr int kSm2Encryption = 1199;
constexpr int kSm3NoKey = 1200;
constexpr int kSm3Key = 1201;
constexpr int kSm2WithSm3 = 1202;
constexpr int kMsgData = 1203;
constexpr int kMsgSigned = 1204;
constexpr int kMsgEnveloped = 1205;
constexpr int kMsgSignedAndEnveloped = 1206;
constexpr int kMsgEncrypted = 1207;
constexpr int kMsgKeyExchange = 1208;
constexpr int kFirstId = kSsf33;
constexpr int kRowCount = 14;
} // namespace zir_gm

class CCrypto {
public:
    // Registers every row with OpenSSL. Idempotent: the first call does the
    // work, later calls (from any thread) return at once.
    static void CryptoNid_create();
    // NID of row `row` (0..13), 0 when out of range.
    static int CryptoNid_get(int row);
    // NID of the row whose fixed id is `id` (1195..1208), 0 when unknown.
    static int GetNid(int id);
    // The fixed id of a NID, 0 when the NID is not one of the table's.
    static int IdOfNid(int nid);
    static const char* OidOf(int id);
    static void CryptoNid_clear() {}
    static int GetNidByAlgFlag(int) { return 0; }
};
