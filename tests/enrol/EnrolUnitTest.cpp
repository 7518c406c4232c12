// Enrolment without a device: subject names, container numbering, and the
// fixed checks of the thirteen exported functions (no token, PIN not
// verified, a token of the second kind), each leaving its outputs untouched.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <functional>
#include <memory>

#include "api/zir.h"
#include "enrol/CertManager.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"

namespace {

// One name entry as read back from OpenSSL: the attribute's short name (such as "CN"), its value
// bytes, and the ASN.1 string type, which the tests require to be V_ASN1_UTF8STRING.
struct Entry {
    std::string key, value;
    int type;
};

// Lists a name's entries in their stored order, which is the order the tests compare against the
// wanted list.
std::vector<Entry> entriesOf(X509_NAME* name)
{
    std::vector<Entry> out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(e);
        // The value is copied with its explicit length rather than up to a NUL, so multi-byte
        // UTF-8 values compare byte for byte.
        out.push_back({OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))),
                       std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                   static_cast<size_t>(ASN1_STRING_length(data))),
                       ASN1_STRING_type(data)});
    }
    return out;
}

// Each case pairs a DN string with the (key, value) entries wanted, in order; a case that yields a
// different count stops the whole test at the size assertion.
TEST(CreateDN, EntriesInTheGivenOrderAsUtf8Strings)
{
    // In the C++ source, "Acme\\, Inc." is the text Acme\, Inc., which must come back as "Acme,
    // Inc."; likewise "a\\\\b" is a\\b and comes back as a\b.
    struct {
        const char* dn;
        std::vector<std::pair<std::string, std::string>> want;
        const char* why;
    } const cases[] = {
        {"CN=Alice@110,C=CN,O=Alice", {{"CN", "Alice@110"}, {"C", "CN"}, {"O", "Alice"}}, "order kept"},
        {"CN=张三@1,O=张三,C=CN", {{"CN", "张三@1"}, {"O", "张三"}, {"C", "CN"}}, "UTF-8 kept byte for byte"},
        {"CN=Acme\\, Inc.,O=a\\\\b", {{"CN", "Acme, Inc."}, {"O", "a\\b"}}, "escaped comma and backslash"},
        {"CN=a=b,O=x", {{"CN", "a=b"}, {"O", "x"}}, "only the first '=' separates"},
        {"CN=Bob,garbage,O=Org", {{"CN", "Bob"}, {"O", "Org"}}, "a part without '=' is skipped"},
        {"CN=Bob,XYZ=1,O=Org", {{"CN", "Bob"}, {"O", "Org"}}, "an unknown key is left out"},
        {"CN=Bob,C=CN,O=Org,OU=Unit", {{"CN", "Bob"}, {"C", "CN"}, {"O", "Org"}, {"OU", "Unit"}}, "OU last"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside this iteration with the case's reason.
        SCOPED_TRACE(c.why);
        X509NamePtr name = CertManager::CreateDN(c.dn);
        ASSERT_TRUE(name);
        auto entries = entriesOf(name.get());
        // Sizes are checked first, so want[i] is always in range in the loop below.
        ASSERT_EQ(entries.size(), c.want.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].key, c.want[i].first);
            EXPECT_EQ(entries[i].value, c.want[i].second);
            EXPECT_EQ(entries[i].type, V_ASN1_UTF8STRING);
        }
    }
    // An empty DN gives a null name, not an empty one.
    EXPECT_FALSE(CertManager::CreateDN(""));
}

// Whatever EscapeDnValue produces must survive CreateDN and come back unchanged; "trailing\\" (a
// value ending in one backslash) checks that the escape keeps the following comma from being
// swallowed.
TEST(CreateDN, EscapedValuesRoundTrip)
{
    for (const std::string value : {"plain", "a,b", "a\\,b", "trailing\\", ",,,", "x=y"}) {
        SCOPED_TRACE(value);
        X509NamePtr name = CertManager::CreateDN("CN=" + CertManager::EscapeDnValue(value) + ",O=o");
        ASSERT_TRUE(name);
        auto entries = entriesOf(name.get());
        // Two entries (CN and O) show that the commas inside the escaped value did not split it.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].value, value);
    }
}

// NextRsaContainerName(bits, open, created, existing) picks the container for a new RSA key pair;
// the bit count appears in the name.
TEST(RsaContainerName, NumberingRules)
{
    // Numbers 0 and 1 are taken here, so "first free" means CntRSA2048_2; the SM2 name does not
    // count.
    const std::vector<std::string> some = {"CntRSA2048_0", "CntRSA2048_1", "CntSM2256"};
    struct {
        bool open;
        const char* created;
        std::vector<std::string> existing;
        const char* want;
        const char* why;
    } const cases[] = {
        {false, "", {}, "CntRSA2048_0", "nothing open: the first number"},
        {false, "CntRSA2048_4", some, "CntRSA2048_0", "nothing open: the first number, even when taken"},
        {true, "CntRSA2048", some, "CntRSA2048_1", "the unnumbered name"},
        {true, "CntRSA2048_1", some, "CntRSA2048_2", "next number"},
        {true, "CntRSA2048_9", {}, "CntRSA2048_10", "carries into two digits"},
        {true, "", some, "CntRSA2048_2", "opened by a read: first free"},
        {true, "CntSM2256", some, "CntRSA2048_2", "no numeric suffix: first free"},
        {true, "Cnt_x7", {}, "CntRSA2048_0", "suffix not all digits: first free"},
        {true, "Cnt_99999999999", {}, "CntRSA2048_0", "suffix too long for a number: first free"},
    };
    // For example, open with "CntRSA2048_9" adds one to the suffix 9 and gives CntRSA2048_10,
    // while not open always gives _0 whatever exists.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(CertManager::NextRsaContainerName(2048, c.open, c.created, c.existing), c.want);
    }
}

// ---------------------------------------------------------------- guards

const char kNoToken[] = "无法识别到UKey";
const char kNoPin[] = "未验证Pin码";
// Preset into every output string; a failing call must leave each one equal to this.
const std::string kUntouched = "untouched";

// One exported function with fixed dummy arguments and the error text expected from it with a
// verified token of the second kind.
struct Call {
    const char* name;
    // Calls the function with outputs preset to kUntouched; true when it
    // succeeded. Checks that the outputs stayed as they were.
    std::function<bool()> run;
    const char* type2Text;  // text for a verified token of the second kind
};

// True when every listed output still holds kUntouched; an empty list gives true.
bool untouched(std::initializer_list<const std::string*> outs)
{
    for (const auto* o : outs)
        if (*o != kUntouched)
            return false;
    return true;
}

// Builds a fresh list of thirteen calls, so each run starts from newly preset outputs.
std::vector<Call> AllCalls()
{
    const char* init = "初始化失败";          // no SKF token for the request
    const char* notSkf = "UKey不支持此功能";  // refused before anything is downloaded
    return {
        {"ZIRRequestCert", [] { return ZIRRequestCert("n", "d", "t", "e", "12", "", "", "", ""); }, init},
        {"ZIRPersonalRequestCert", [] { return ZIRPersonalRequestCert("n", "d", "t", "e", "12", "", "", "", ""); },
         init},
        {"ZIRRequestCertOnGW",
         [] {
             std::string s[9] = {"n", "d", "PERSONAL", "c", "SM2", "24", "o", "c", "u"};
             return ZIRRequestCertOnGW(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8]);
         },
         init},
        {"ZIRRequestDoubleCert", [] { return ZIRRequestDoubleCert("n", "u", "d", "o"); }, init},
        {"ZIRImportDoubleCert", [] { return ZIRImportDoubleCert(); }, notSkf},
        {"ZIRImportCertOnGW",
         [] {
             std::string contact = "c", order = "u";
             return ZIRImportCertOnGW("o", contact, order);
         },
         notSkf},
        {"ZIRRequestP10",
         [] {
             // The check passes on success or on unchanged outputs; expectEveryCallFails
             // separately demands failure, so together they require untouched outputs.
             std::string id = kUntouched, req = kUntouched;
             bool ok = ZIRRequestP10("n", "o", id, req);
             EXPECT_TRUE(ok || untouched({&id, &req}));
             return ok;
         },
         init},
        {"ZIRGenECCKeyPair",
         [] {
             std::string x = kUntouched, y = kUntouched;
             bool ok = ZIRGenECCKeyPair(x, y);
             EXPECT_TRUE(ok || untouched({&x, &y}));
             return ok;
         },
         init},
        {"ZIRRequestP10FromWEB",
         [] {
             std::string id = kUntouched, req = kUntouched, cur = kUntouched, made = kUntouched;
             bool ok = ZIRRequestP10FromWEB("n", "d", id, req, cur, made);
             EXPECT_TRUE(ok || untouched({&id, &req, &cur, &made}));
             return ok;
         },
         init},
        {"ZIRImportCertFromJava", [] { return ZIRImportCertFromJava("o", "s"); }, notSkf},
        {"ZIRImportCertFromWEB", [] { return ZIRImportCertFromWEB("AAAA", ""); }, init},
        {"ZIRImportDoubleCertFromWEB", [] { return ZIRImportDoubleCertFromWEB("AAAA", "AAAA", "AAAA", ""); }, init},
        {"ZIRImportSM2DoubleCert",
         [] {
             std::string sign = "AAAA", enc = "AAAA", env = "AAAA";
             bool ok = ZIRImportSM2DoubleCert(sign, enc, env);
             // Of the three in/out strings, only enc is checked for being left as it was.
             EXPECT_TRUE(ok || enc == "AAAA");
             return ok;
         },
         notSkf},
    };
}

// Runs every call, requires false, then reads the last error right away, so the text compared is
// the one set by that call; the lambda picks the expected text per call.
void expectEveryCallFails(const char* situation, const std::function<const char*(const Call&)>& text)
{
    for (const auto& c : AllCalls()) {
        SCOPED_TRACE(std::string(situation) + ": " + c.name);
        EXPECT_FALSE(c.run());
        EXPECT_EQ(ZIRGetLastError(), text(c));
    }
}

// Three phases in order: no device at all, each token kind with no PIN, then a verified token of
// the second kind.
TEST(EnrolGuards, NoTokenThenNoPinThenNoSkfToken)
{
    // The first phase only holds if no device is present in this process.
    ASSERT_TRUE(ZIRGetDeviceIds().empty());
    expectEveryCallFails("no token", [](const Call&) { return kNoToken; });

    auto* manager = UKeyManager::getInstance();
    // Both kind 0 and kind 2 must be refused for the missing PIN before their kind matters.
    for (int type : {0, 2}) {
        auto token = std::make_shared<FakeToken>("FAKE-" + std::to_string(type), type);
        // AddUKey returns the device id; matching it confirms the fake was registered under its
        // own id.
        ASSERT_EQ(manager->AddUKey(token), token->GetDeviceId());
        std::string id = token->GetDeviceId();
        ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
        expectEveryCallFails("PIN not verified", [](const Call&) { return kNoPin; });
        // Removed before the next kind is added, so each phase sees one fake token.
        manager->RemoveUKey(id);
    }

    // A verified token of the second kind: no request is built and nothing is
    // downloaded for it (the test has no service to reach).
    auto token = std::make_shared<FakeToken>("SECOND-KIND", 2);
    ASSERT_EQ(manager->AddUKey(token), "SECOND-KIND");
    std::string id = "SECOND-KIND";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    // The test requires -1 from ZIRVerifyPin here before it treats the token as verified.
    ASSERT_EQ(ZIRVerifyPin("123456", ""), -1);
    expectEveryCallFails("second kind", [](const Call& c) { return c.type2Text; });
    manager->RemoveUKey(id);
}

// With a verified kind-0 token, malformed Base64 must be rejected with the Base64 error text.
TEST(EnrolGuards, BadBase64IsRefusedBeforeTheToken)
{
    auto token = std::make_shared<FakeToken>("SKF-LIKE", 0);
    auto* manager = UKeyManager::getInstance();
    ASSERT_EQ(manager->AddUKey(token), "SKF-LIKE");
    std::string id = "SKF-LIKE";
    ASSERT_TRUE(ZIRChangeCurrentDeviceId(id));
    ASSERT_EQ(ZIRVerifyPin("123456", ""), -1);
    // '*' is outside the Base64 alphabet, so decoding must fail.
    const char* bad = "not*base64";
    EXPECT_FALSE(ZIRImportCertFromWEB(bad, ""));
    EXPECT_EQ(ZIRGetLastError(), "输入数据不是有效的Base64编码");
    // Here only the second argument is bad, so the check covers that argument too, not just the
    // first.
    EXPECT_FALSE(ZIRImportDoubleCertFromWEB("AAAA", bad, "AAAA", ""));
    EXPECT_EQ(ZIRGetLastError(), "输入数据不是有效的Base64编码");
    manager->RemoveUKey(id);
}

} // namespace
