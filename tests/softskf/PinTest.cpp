// PIN behaviour: retry counting persisted on disk, locking at zero, unblock
// and change keeping the keys, login state dropped when it must be.
#include "Fixture.h"

#include <cstring>

namespace skftest {
namespace {

class Pin : public TokenTest {
 protected:
  void SetUp() override {
    makeToken("PIN1", "make-test-token --type sm2");
    open("PIN1");
    openContainer("CntSM2256");
    pub_ = signPublicKey();
  }
  // Signs "m" and checks it with OpenSSL against the public key of SetUp.
  ULONG signAndCheck() {
    std::vector<uint8_t> msg = {'m'};
    auto digest = sm3WithZ(pub_, msg);
    ECCSIGNATUREBLOB sig;
    ULONG rc = skf_->ECCSignData(cnt_, digest.data(), 32, &sig);
    if (rc == SAR_OK) {
      EXPECT_TRUE(sm2VerifyMessage(sm2PubFromBlob(pub_).get(), msg, sig));
    }
    return rc;
  }
  ULONG remaining(ULONG type) {
    ULONG max = 0, rem = 0;
    BOOL def = FALSE;
    EXPECT_EQ(skf_->GetPINInfo(app_, type, &max, &rem, &def), SAR_OK);
    return rem;
  }
  ECCPUBLICKEYBLOB pub_;
};

TEST_F(Pin, WrongPinsCountDownPersistAndLock) {
  EXPECT_EQ(signAndCheck(), SAR_USER_NOT_LOGGED_IN);
  ULONG max = 0, rem = 0;
  BOOL def = FALSE;
  ASSERT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
  EXPECT_EQ(max, 6u);
  EXPECT_EQ(rem, 6u);
  EXPECT_EQ(def, TRUE);

  login();
  EXPECT_EQ(signAndCheck(), SAR_OK);
  // A failed verification logs the user out and counts down; a good one resets.
  ULONG count = 99;
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR) "000000", &count), SAR_PIN_INCORRECT);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(signAndCheck(), SAR_USER_NOT_LOGGED_IN);
  login();
  EXPECT_EQ(remaining(USER_TYPE), 6u);

  for (ULONG expected = 5; expected > 0; --expected) {
    ASSERT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR) "9071", &count), SAR_PIN_INCORRECT);
    EXPECT_EQ(count, expected);
  }
  // The counter is on disk: another process and another load see it.
  EXPECT_NE(runCli("pin-info --serial PIN1").out.find("user\tmax=6\tremaining=1"), std::string::npos);
  ASSERT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR) "9071", &count), SAR_PIN_INCORRECT);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_PIN_LOCKED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(signAndCheck(), SAR_USER_NOT_LOGGED_IN);
  closeAll();
  skf_ = std::make_unique<Skf>();
  open("PIN1");
  EXPECT_EQ(remaining(USER_TYPE), 0u);
  EXPECT_EQ(remaining(ADMIN_TYPE), 6u);
  EXPECT_NE(runCli("pin-info --serial PIN1").out.find("locked"), std::string::npos);
}

TEST_F(Pin, UnblockAsTheDriverDoesKeepsTheKeys) {
  // The driver's unblock: use up the tries with a wrong PIN, then unblock.
  ULONG max = 0, rem = 0;
  BOOL def = FALSE;
  ASSERT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
  for (int guard = 0; rem != 0 && guard < 20; ++guard)
    skf_->VerifyPIN(app_, USER_TYPE, (LPSTR) "9071", &rem);
  ASSERT_EQ(rem, 0u);
  ULONG count = 0;
  EXPECT_EQ(skf_->UnblockPIN(app_, (LPSTR) "11111111", (LPSTR) "654321", &count), SAR_PIN_INCORRECT);
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(remaining(ADMIN_TYPE), 5u);
  EXPECT_EQ(skf_->UnblockPIN(app_, (LPSTR)kAdminPin, (LPSTR) "12", &count), SAR_PIN_LEN_RANGE);
  ASSERT_EQ(skf_->UnblockPIN(app_, (LPSTR)kAdminPin, (LPSTR) "654321", &count), SAR_OK);
  EXPECT_EQ(remaining(USER_TYPE), 6u);
  EXPECT_EQ(remaining(ADMIN_TYPE), 6u);
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_PIN_INCORRECT);
  login("654321");
  EXPECT_EQ(signAndCheck(), SAR_OK);  // same key as before the lock
}

TEST_F(Pin, ChangeKeepsKeysAndClearSecureStateLogsOut) {
  ULONG count = 0;
  EXPECT_EQ(skf_->ChangePIN(app_, USER_TYPE, (LPSTR) "999999", (LPSTR) "24682468", &count),
            SAR_PIN_INCORRECT);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(skf_->ChangePIN(app_, USER_TYPE, (LPSTR)kUserPin, (LPSTR) "24682468", &count), SAR_OK);
  ULONG max = 0, rem = 0;
  BOOL def = TRUE;
  ASSERT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
  EXPECT_EQ(def, FALSE);
  EXPECT_EQ(rem, 6u);
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_PIN_INCORRECT);
  login("24682468");
  EXPECT_EQ(signAndCheck(), SAR_OK);
  ASSERT_EQ(skf_->ClearSecureState(app_), SAR_OK);
  EXPECT_EQ(signAndCheck(), SAR_USER_NOT_LOGGED_IN);
  // The administrator PIN alone does not allow use of private keys.
  ASSERT_EQ(skf_->VerifyPIN(app_, ADMIN_TYPE, (LPSTR)kAdminPin, &count), SAR_OK);
  EXPECT_EQ(signAndCheck(), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(Pin, ClearingTheTokenNeedsTheAdministrator) {
  char apps[1024] = {0};
  ULONG len = sizeof apps;
  ASSERT_EQ(skf_->EnumApplication(dev_, apps, &len), SAR_OK);
  std::string name = splitList(apps, len).at(0);
  EXPECT_EQ(skf_->DeleteApplication(dev_, const_cast<char*>(name.c_str())), SAR_USER_NOT_LOGGED_IN);
  login();
  EXPECT_EQ(skf_->DeleteApplication(dev_, const_cast<char*>(name.c_str())), SAR_USER_NOT_LOGGED_IN);
  ULONG count = 0;
  ASSERT_EQ(skf_->VerifyPIN(app_, ADMIN_TYPE, (LPSTR)kAdminPin, &count), SAR_OK);
  ASSERT_EQ(skf_->DeleteApplication(dev_, const_cast<char*>(name.c_str())), SAR_OK);
  HAPPLICATION fresh = nullptr;
  ASSERT_EQ(skf_->CreateApplication(dev_, (LPSTR) "UtksoJdrYqwWxehC4", (LPSTR)kAdminPin, 6,
                                    (LPSTR)kUserPin, 6, 255, &fresh),
            SAR_OK);
  // Handles of the deleted application do not reach the new one.
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_APPLICATION_NOT_EXISTS);
  ECCSIGNATUREBLOB sig;
  uint8_t digest[32] = {0};
  EXPECT_EQ(skf_->ECCSignData(cnt_, digest, 32, &sig), SAR_APPLICATION_NOT_EXISTS);
  len = sizeof apps;
  ASSERT_EQ(skf_->EnumContainer(fresh, apps, &len), SAR_OK);
  EXPECT_TRUE(splitList(apps, len).empty());
  EXPECT_EQ(skf_->CreateApplication(dev_, (LPSTR) "UtksoJdrYqwWxehC4", (LPSTR)kAdminPin, 6,
                                    (LPSTR)kUserPin, 6, 255, &fresh),
            SAR_APPLICATION_EXISTS);
}

}  // namespace
}  // namespace skftest
