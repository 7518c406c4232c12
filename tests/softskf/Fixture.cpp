/*
 * Holds the helpers shared by the token tests. They create a token with the CLI, then open the
 * device, the application and the container in the order a driver does, and keep the handles in
 * the fixture fields dev_, app_ and cnt_. Later helpers depend on that order: openContainer and
 * login need app_ from open, signPublicKey needs cnt_, and sm3WithZ needs dev_. closeAll releases
 * the handles in reverse order and nulls them.
 */
#include "Fixture.h"

#include <cstring>

namespace skftest {

// Parses the NUL-separated name lists that the Enum calls return, stopping at len or at the first
// empty name. For example, "a\0bc\0\0" with len 7 yields {"a", "bc"}, and a buffer starting with
// NUL yields an empty vector.
std::vector<std::string> splitList(const char* buf, size_t len) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < len && buf[i]) {
    std::string n(buf + i);
    i += n.size() + 1;
    out.push_back(n);
  }
  return out;
}

void TokenTest::makeToken(const std::string& serial, const std::string& cliArgs) {
  CliResult r = runCli(cliArgs + " --serial " + serial);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

void TokenTest::open(const std::string& serial) {
  ASSERT_TRUE(skf_->ok()) << (skf_->missing().empty() ? "" : skf_->missing().front());
  char list[400] = {0};
  ULONG len = sizeof list;
  ASSERT_EQ(skf_->EnumDev(TRUE, list, &len), SAR_OK);
  auto names = splitList(list, len);
  ASSERT_NE(std::find(names.begin(), names.end(), serial), names.end());
  // Connects only after the serial has appeared in the enumeration, so a token the library cannot
  // see fails at the find check.
  ASSERT_EQ(skf_->ConnectDev(const_cast<char*>(serial.c_str()), &dev_), SAR_OK);
  char apps[1024] = {0};
  len = sizeof apps;
  ASSERT_EQ(skf_->EnumApplication(dev_, apps, &len), SAR_OK);
  auto appNames = splitList(apps, len);
  ASSERT_FALSE(appNames.empty());
  // Only the first enumerated application is opened.
  ASSERT_EQ(skf_->OpenApplication(dev_, const_cast<char*>(appNames[0].c_str()), &app_), SAR_OK);
}

void TokenTest::openContainer(const std::string& name) {
  ASSERT_EQ(skf_->OpenContainer(app_, const_cast<char*>(name.c_str()), &cnt_), SAR_OK);
}

void TokenTest::login(const char* pin) {
  ULONG retry = 99;
  ASSERT_EQ(skf_->VerifyPIN(app_, USER_TYPE, const_cast<char*>(pin), &retry), SAR_OK);
}

void TokenTest::closeAll() {
  // Returns early when the library was reset or failed to load, because the handles can only be
  // closed through it.
  if (!skf_ || !skf_->ok()) return;
  if (cnt_) skf_->CloseContainer(cnt_);
  if (app_) skf_->CloseApplication(app_);
  if (dev_) skf_->DisConnectDev(dev_);
  // Nulling the handles makes a second call, such as TearDown after a test's own closeAll, do
  // nothing.
  cnt_ = app_ = dev_ = nullptr;
}

ECCPUBLICKEYBLOB TokenTest::signPublicKey() {
  ECCPUBLICKEYBLOB pub;
  std::memset(&pub, 0, sizeof pub);
  ULONG len = sizeof pub;
  EXPECT_EQ(skf_->ExportPublicKey(cnt_, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  EXPECT_EQ(len, sizeof pub);
  return pub;
}

std::vector<uint8_t> TokenTest::sm3WithZ(const ECCPUBLICKEYBLOB& pubIn,
                                         const std::vector<uint8_t>& msg) {
  ECCPUBLICKEYBLOB pub = pubIn;
  HANDLE h = nullptr;
  // Passing the public key and a 16-byte ID makes the token hash Z before the message, so the
  // result is what SM2 signing expects.
  EXPECT_EQ(skf_->DigestInit(dev_, SGD_SM3, &pub, (BYTE*)"1234567812345678", 16, &h), SAR_OK);
  std::vector<uint8_t> digest(32);
  ULONG len = 32;
  EXPECT_EQ(skf_->Digest(h, const_cast<BYTE*>(msg.data()), static_cast<ULONG>(msg.size()),
                         digest.data(), &len),
            SAR_OK);
  EXPECT_EQ(len, 32u);
  return digest;
}

}  // namespace skftest
