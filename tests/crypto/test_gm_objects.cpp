// GM object table and the engine's one-time registration (the engine tests
// only where the ENGINE API exists).
#include "crypto/EngineApi.h"

#if ZIR_HAVE_ENGINE
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/engine.h>
#endif

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <string>

#include "crypto/CCrypto.h"
#include "crypto/Engine.h"

namespace {

// The 1 tells OBJ_obj2txt to always print the dotted number, so the text compares with the OID
// strings and never with a short name.
std::string OidText(int nid)
{
    char buf[128] = {0};
    OBJ_obj2txt(buf, sizeof buf, OBJ_nid2obj(nid), 1);
    return buf;
}

#if ZIR_HAVE_ENGINE
// ENGINE_get_next releases the reference on the engine passed in, so walking the whole list to its
// null end leaves no reference held.
int CountZivEngines()
{
    int n = 0;
    for (ENGINE* e = ENGINE_get_first(); e; e = ENGINE_get_next(e))
        if (std::string(ENGINE_get_id(e)) == Engine::kId)
            ++n;
    return n;
}
#endif

TEST(GmObjects, EveryRowHasTheNidOfItsOid)
{
    const char* oids[] = {"1.2.156.10197.1.103",     "1.2.156.10197.1.104",
                          "1.2.156.10197.1.301.1",   "1.2.156.10197.1.301.2",
                          "1.2.156.10197.1.301.3",   "1.2.156.10197.1.401.1",
                          "1.2.156.10197.1.401.2",   "1.2.156.10197.1.501",
                          "1.2.156.10197.6.1.4.2.1", "1.2.156.10197.6.1.4.2.2",
                          "1.2.156.10197.6.1.4.2.3", "1.2.156.10197.6.1.4.2.4",
                          "1.2.156.10197.6.1.4.2.5", "1.2.156.10197.6.1.4.2.6"};
    // Ids 1195 to 1208 map to rows 0 to 13. For each row the NID must exist, match the row lookup,
    // print as the listed OID, resolve back from that OID, and map back to the same id.
    for (int row = 0; row < 14; ++row) {
        const int nid = CCrypto::GetNid(1195 + row);
        ASSERT_NE(nid, NID_undef) << row;
        EXPECT_EQ(CCrypto::CryptoNid_get(row), nid);
        EXPECT_EQ(OidText(nid), oids[row]) << row;
        EXPECT_EQ(OBJ_txt2nid(oids[row]), nid);
        EXPECT_EQ(CCrypto::IdOfNid(nid), 1195 + row);
    }
    // The OID OpenSSL knows keeps OpenSSL's NID.
    EXPECT_EQ(CCrypto::GetNid(1202), NID_SM2_with_SM3);
    // The ids just below and above the table's range give 0.
    EXPECT_EQ(CCrypto::GetNid(1194), 0);
    EXPECT_EQ(CCrypto::GetNid(1209), 0);
}

TEST(GmObjects, RepeatedInitialisationRegistersNothingTwice)
{
    const int before = CCrypto::GetNid(1204);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Engine::InitRsaEngine().ok());
    // Running CryptoNid_create after repeated engine initialisation must not register any NID
    // again; the id 1204 (row 9) keeps its first NID.
    CCrypto::CryptoNid_create();
    EXPECT_EQ(CCrypto::GetNid(1204), before);
#if ZIR_HAVE_ENGINE
    // Exactly one engine with this id stays in OpenSSL's list.
    EXPECT_EQ(CountZivEngines(), 1);
#endif
}

#if ZIR_HAVE_ENGINE
TEST(GmObjects, EngineComesBackAfterSomeoneRemovedIt)
{
    // ENGINE_by_id takes a reference, ENGINE_remove unlinks the engine from the list, and
    // ENGINE_free drops that reference. After this, e is only compared as an address.
    ENGINE* e = ENGINE_by_id(Engine::kId);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(ENGINE_remove(e), 1);
    ENGINE_free(e);
    EXPECT_EQ(CountZivEngines(), 0);
    EnginePtr again = Engine::Acquire();
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), e) << "the same engine object is listed again";
    EXPECT_EQ(CountZivEngines(), 1);
    // ENGINE_by_id adds a reference, which is dropped again at the end.
    ENGINE* found = ENGINE_by_id(Engine::kId);
    EXPECT_NE(found, nullptr);
    ENGINE_free(found);
}
#endif

} // namespace
