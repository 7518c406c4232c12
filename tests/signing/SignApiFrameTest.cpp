// The exported signing and decryption functions over a test double token:
// checks in their order and texts, Base64 in and out, which token operation
// each function reaches, outputs untouched on failure, and exceptions from a
// token turned into false with their text.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/zir_crypto.h"
#include "api/zir_sign.h"
#include "core/CBase64.h"
#include "core/LastError.h"
#include "device/UKeyManager.h"
#include "support/FakeToken.h"

namespace {

// Exact texts that the checks write when no token is registered and when the PIN has not been
// verified.
const std::string kNoToken = "无法识别到UKey";
const std::string kNoPin = "未验证Pin码";

// Answers each signing operation with "<operation>:<input>" and remembers the
// last call; `failWith` makes every operation fail with that code instead.
class SigningDouble : public FakeToken {
public:
    // m_certType picks the API's path: 0 leads to the RSA operations and 1 to the SM2 ones, as the
    // second test shows.
    explicit SigningDouble(int certType) : FakeToken("dev-1") { m_certType = certType; }

    // Nonzero makes every overridden operation fail with this code.
    int failWith = 0;
    std::string lastOp;
    // Stays -1 until SignData runs, then holds the mode it was given (the detached flag from
    // ZIRSignP7).
    int lastMode = -1;

    CResult EncryptDataByPrivKey(ByteArray& in, ByteArray& out) override { return answer("priv", in, out); }
    CResult SignDigest(ByteArray d, ByteArray& out) override { return answer("p7digest", d, out); }
    CResult SignData(ByteArray d, ByteArray& out, int mode) override
    {
        lastMode = mode;
        return answer("p7data", d, out);
    }
    CResult Sign(ByteArray& d, ByteArray& out) override { return answer("rsa", d, out); }
    CResult SM2SignWithFormat(ByteArray& d, ByteArray& out) override { return answer("seal", d, out); }
    CResult SignSM2P7(ByteArray& d, ByteArray& out) override { return answer("sm2p7", d, out); }
    CResult DecryptRSAData(ByteArray& in, ByteArray& out, BOOL_T) override { return answer("rsadec", in, out); }

private:
    // Records the operation before deciding to fail, so lastOp shows what was reached even on
    // failure. The output "op:input" lets tests see both the operation and the decoded bytes it
    // received.
    CResult answer(const char* op, const ByteArray& in, ByteArray& out)
    {
        lastOp = op;
        if (failWith) {
            CResult r = CResult::Fail(failWith, "SigningDouble", op, 1);
            return r;
        }
        out = ByteArray(std::string(op) + ":" + in.toString());
        return CResult();
    }
};

class SignApiFrame : public testing::Test {
protected:
    // UKeyManager is a process-wide singleton, so removing all tokens before and after each test
    // keeps one test's tokens from being seen by the next.
    void SetUp() override { UKeyManager::getInstance()->RemoveAll(); }
    void TearDown() override { UKeyManager::getInstance()->RemoveAll(); }
    std::shared_ptr<SigningDouble> add(int certType, bool verified)
    {
        auto t = std::make_shared<SigningDouble>(certType);
        UKeyManager::getInstance()->AddUKey(t);
        if (verified) {
            std::string pin = "123456";
            int retries = 0;
            // VerifyPin with "123456" must succeed, or the token would stay unverified and the PIN
            // check would refuse every call.
            EXPECT_TRUE(t->VerifyPin(pin, retries).ok());
        }
        return t;
    }
};

std::string b64(const std::string& s) { return CBase64::Encode(s); }
std::string unb64(const std::string& s) { return CBase64::Decode(s).toString(); }

// Every token-signing function, as one callable writing into `out`.
struct Call {
    const char* name;
    std::function<bool(std::string& out)> run;
};

// Some functions take non-const string references, so those lambdas build a named local first.
std::vector<Call> tokenCalls()
{
    return {
        {"ZIRSignSeal", [](std::string& o) { return ZIRSignSeal(b64("x"), o); }},
        {"ZIRSignDigest", [](std::string& o) { std::string d = b64("d"); return ZIRSignDigest(d, o); }},
        {"ZIRSignData", [](std::string& o) { std::string d = "x"; return ZIRSignData(d, "123456", o); }},
        {"ZIRSignP7", [](std::string& o) { return ZIRSignP7(b64("x"), o, 0); }},
        {"ZIRSignSM2Digest", [](std::string& o) { return ZIRSignSM2Digest(b64("d"), o); }},
        {"ZIREncryptDataByPrivKey", [](std::string& o) { std::string d = b64("x"); return ZIREncryptDataByPrivKey(d, o); }},
        {"ZIRDecDataPriKey", [](std::string& o) { return ZIRDecDataPriKey(b64("c"), o); }},
        {"ZIREccDeCrypt", [](std::string& o) { std::string c = b64("c"); return ZIREccDeCrypt(c, o); }},
    };
}

TEST_F(SignApiFrame, ChecksRunInOrderWithTheirTextsAndLeaveOutputsAlone)
{
    // With no token registered, every function must stop at the first check with kNoToken and
    // leave out unchanged.
    for (const auto& c : tokenCalls()) {
        std::string out = "untouched";
        g_USBLastError = "reset";
        EXPECT_FALSE(c.run(out)) << c.name;
        EXPECT_EQ(g_USBLastError.get(), kNoToken) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
    auto token = add(0, false);
    // With an unverified token, the token check passes and the PIN check fails, which shows the
    // order of the two checks.
    for (const auto& c : tokenCalls()) {
        std::string out = "untouched";
        g_USBLastError = "reset";
        EXPECT_FALSE(c.run(out)) << c.name;
        EXPECT_EQ(g_USBLastError.get(), kNoPin) << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
    EXPECT_EQ(token->lastOp, "") << "no token operation may run before the checks pass";
}

TEST_F(SignApiFrame, EachFunctionReachesItsOperationWithBase64InAndOut)
{
    auto rsa = add(0, true);
    std::string out;
    ASSERT_TRUE(ZIRSignSeal(b64("seal-data"), out));
    EXPECT_EQ(unb64(out), "seal:seal-data");

    std::string digest = b64(std::string(32, 'd'));
    ASSERT_TRUE(ZIRSignDigest(digest, out));
    EXPECT_EQ(unb64(out), "p7digest:" + std::string(32, 'd')) << "RSA certificate: PKCS#7 over the digest";

    // ZIRSignData takes the bytes as they are, not Base64.
    std::string raw = "not base64 !";
    ASSERT_TRUE(ZIRSignData(raw, "123456", out));
    // ZIRSignData hands the raw bytes to Sign ("rsa"), and its output is still Base64.
    EXPECT_EQ(unb64(out), "rsa:not base64 !");

    for (int detached : {0, 1}) {
        ASSERT_TRUE(ZIRSignP7(b64("content"), out, detached));
        EXPECT_EQ(unb64(out), "p7data:content");
        // The detached flag reaches SignData unchanged as its mode.
        EXPECT_EQ(rsa->lastMode, detached);
    }

    std::string in = b64("block");
    ASSERT_TRUE(ZIREncryptDataByPrivKey(in, out));
    EXPECT_EQ(unb64(out), "priv:block");

    // RSA decryption hands back the plain bytes, not Base64.
    ASSERT_TRUE(ZIRDecDataPriKey(b64("secret"), out));
    // The only result compared without unb64, because RSA decryption returns plain bytes.
    EXPECT_EQ(out, "rsadec:secret");

    // Replacing the token with cert type 1 routes the same ZIRSignDigest call to the SM2
    // signed-message operation.
    UKeyManager::getInstance()->RemoveAll();
    add(1, true);
    ASSERT_TRUE(ZIRSignDigest(digest, out));
    EXPECT_EQ(unb64(out), "sm2p7:" + std::string(32, 'd')) << "SM2 certificate: SM2 signed message";
}

TEST_F(SignApiFrame, SignDataPresentsThePinAgain)
{
    auto token = add(0, true);
    std::string data = "x", out = "untouched";
    // A wrong PIN must stop ZIRSignData before the token signs, with the output unchanged.
    EXPECT_FALSE(ZIRSignData(data, "wrong-pin", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_NE(token->lastOp, "rsa");
}

TEST_F(SignApiFrame, TokenFailureGivesFalseWithTheOperationsTextAndNoOutput)
{
    auto token = add(0, true);
    token->failWith = 50;
    std::string out = "untouched";
    EXPECT_FALSE(ZIRSignSeal(b64("x"), out));
    EXPECT_EQ(out, "untouched");
    // The text is the API's own failure text for seal signing, not the double's CResult details.
    EXPECT_EQ(g_USBLastError.get(), "SM2签名失败");
}

TEST_F(SignApiFrame, ExceptionsFromTheTokenBecomeFalseWithTheirText)
{
    // The base double throws "not implemented" from operations it lacks.
    auto token = std::make_shared<FakeToken>("dev-2");
    UKeyManager::getInstance()->AddUKey(token);
    std::string pin = "123456";
    int retries = 0;
    ASSERT_TRUE(token->VerifyPin(pin, retries).ok());
    for (const auto& c : tokenCalls()) {
        // These two are refused before any operation because a FakeToken is not an SKF token.
        if (std::string(c.name) == "ZIRSignSM2Digest" || std::string(c.name) == "ZIREccDeCrypt")
            continue; // refused before any operation: not an SKF token
        std::string out = "untouched";
        g_USBLastError = "reset";
        EXPECT_FALSE(c.run(out)) << c.name;
        EXPECT_EQ(g_USBLastError.get(), "not implemented") << c.name;
        EXPECT_EQ(out, "untouched") << c.name;
    }
}

TEST_F(SignApiFrame, SkfOnlyFunctionsRefuseOtherTokens)
{
    add(1, true);
    std::string out = "untouched";
    EXPECT_FALSE(ZIRSignSM2Digest(b64(std::string(32, 'd')), out));
    std::string c = b64("c");
    EXPECT_FALSE(ZIREccDeCrypt(c, out));
    // Only the text left after the second call is checked; the ZIRDecDataPriKey line adds that SM2
    // decryption is refused as well.
    EXPECT_EQ(g_USBLastError.get(), "UKey不支持此功能");
    EXPECT_FALSE(ZIRDecDataPriKey(b64("c"), out)) << "SM2 decryption needs an SKF token";
    EXPECT_EQ(out, "untouched");
}

} // namespace
