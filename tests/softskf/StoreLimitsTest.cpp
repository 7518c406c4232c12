// The token file is only as trustworthy as the account that can write it, and
// its checksum has no key: anyone who can edit token.dat can also fix the
// checksum. So every field is checked against the sizes and limits the token
// itself keeps to, and a file outside them is refused as corrupt as a whole
// (SAR_FILEERR), never half-used: no key read past its end, no PIN check that
// runs for hours under the store lock or turns the right PIN into a wrong try.
#include "Fixture.h"

#include <openssl/evp.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace skftest {
namespace {

using Lines = std::vector<std::vector<std::string>>;  // token.dat records, split into fields

std::string sha256Hex(const std::string& s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string hexOf(const std::string& s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

class StoreLimits : public TokenTest {
 protected:
  void SetUp() override {
    makeToken("LIM1", "make-test-token --type sm2");
    ASSERT_EQ(runCli("write-file --serial LIM1 --name f1 --in /dev/null").exitCode, 0);
    path_ = store_->dir() + "/LIM1/token.dat";
  }

  Lines read() const {
    std::ifstream in(path_);
    std::string line;
    Lines out;
    while (std::getline(in, line)) {
      std::istringstream is(line);
      std::vector<std::string> f{std::istream_iterator<std::string>(is), {}};
      if (!f.empty() && f[0] != "checksum") out.push_back(f);
    }
    return out;
  }

  // Writes the records back with a checksum that matches them, as someone
  // with write access to the file can.
  void write(const Lines& lines) const {
    std::string body;
    for (const auto& f : lines) {
      for (size_t i = 0; i < f.size(); ++i) body += (i ? " " : "") + f[i];
      body += '\n';
    }
    std::ofstream(path_, std::ios::trunc) << body << "checksum " << sha256Hex(body) << '\n';
  }

  // The first record whose first fields are `head`.
  static std::vector<std::string>& find(Lines& lines, const std::vector<std::string>& head) {
    for (auto& f : lines)
      if (f.size() >= head.size() && std::equal(head.begin(), head.end(), f.begin())) return f;
    throw std::runtime_error("no record " + head[0]);
  }

  ULONG devInfo() {
    DEVHANDLE dev = nullptr;
    ULONG rc = skf_->ConnectDev((LPSTR) "LIM1", &dev);
    if (rc != SAR_OK) return rc;
    DEVINFO info;
    rc = skf_->GetDevInfo(dev, &info);
    skf_->DisConnectDev(dev);
    return rc;
  }

  std::string path_;
};

TEST_F(StoreLimits, FieldsOutsideTheTokensLimitsMakeTheFileCorrupt) {
  struct Case {
    const char* what;
    std::function<void(Lines&)> edit;
  };
  const std::string longName(33, 'n');
  const std::vector<Case> cases = {
      {"SM2 public key of 1 byte", [](Lines& l) { find(l, {"key", "sign"})[4] = "ab"; }},
      {"SM2 public key of 65 bytes", [](Lines& l) { find(l, {"key", "sign"})[4] += "ab"; }},
      {"sealed SM2 key cut short", [](Lines& l) { find(l, {"key", "sign"})[5].resize(100); }},
      {"key id of 200 bytes", [](Lines& l) { find(l, {"key", "sign"})[3] = std::string(400, 'a'); }},
      {"iterations 2e9", [](Lines& l) { find(l, {"pin", "user"})[3] = "2000000000"; }},
      {"iterations above INT_MAX", [](Lines& l) { find(l, {"pin", "user"})[3] = "2147483648"; }},
      {"iterations 1", [](Lines& l) { find(l, {"pin", "admin"})[3] = "1"; }},
      {"salt of 1 byte", [](Lines& l) { find(l, {"pin", "user"})[2] = "ab"; }},
      {"verifier of 31 bytes", [](Lines& l) { find(l, {"pin", "user"})[4].resize(62); }},
      {"verifier of 33 bytes", [](Lines& l) { find(l, {"pin", "admin"})[4] += "00"; }},
      {"wrapped token key cut short", [](Lines& l) { find(l, {"pin", "user"})[8].resize(40); }},
      {"0 tries", [](Lines& l) { auto& p = find(l, {"pin", "user"}); p[5] = p[6] = "0"; }},
      {"256 tries", [](Lines& l) { auto& p = find(l, {"pin", "user"}); p[5] = p[6] = "256"; }},
      {"label of 32 bytes", [](Lines& l) { find(l, {"label"})[1] = hexOf(std::string(32, 'l')); }},
      {"serial of 32 bytes", [](Lines& l) { find(l, {"serial"})[1] = hexOf(std::string(32, 's')); }},
      {"application name of 33 bytes", [&](Lines& l) { find(l, {"app"})[1] = hexOf(longName); }},
      {"container name of 65 bytes", [](Lines& l) { find(l, {"container"})[1] = hexOf(std::string(65, 'c')); }},
      {"file name of 32 bytes", [](Lines& l) { find(l, {"file"})[1] = hexOf(std::string(32, 'f')); }},
      {"file read rights 999", [](Lines& l) { find(l, {"file"})[2] = "999"; }},
      {"file write rights 2", [](Lines& l) { find(l, {"file"})[3] = "2"; }},
      {"create-file rights 7", [](Lines& l) { find(l, {"app"})[3] = "7"; }},
      {"two containers of one name",
       [](Lines& l) { l.push_back({"container", find(l, {"container"})[1]}); }},
      {"two files of one name", [](Lines& l) { l.push_back(find(l, {"file"})); }},
      {"65 containers",
       [](Lines& l) {
         for (int i = 0; i < 65; ++i) l.push_back({"container", hexOf("c" + std::to_string(i))});
       }},
      {"second signing key in a container", [](Lines& l) {
         auto key = find(l, {"key", "sign"});
         l.push_back({"container", hexOf("other")});
         l.push_back(key);
         l.push_back(key);
       }},
      {"certificate of 65 KiB", [](Lines& l) { find(l, {"cert", "sign"})[2] = std::string(2 * (65 << 10), 'a'); }},
  };
  const Lines original = read();
  write(original);
  ASSERT_EQ(devInfo(), SAR_OK) << "the test's own rewrite keeps a valid file valid";
  for (const auto& c : cases) {
    Lines l = original;
    c.edit(l);
    write(l);
    EXPECT_EQ(devInfo(), SAR_FILEERR) << c.what;
    EXPECT_EQ(runCli("pin-info --serial LIM1").exitCode, 1) << c.what;
  }
  write(original);
  EXPECT_EQ(devInfo(), SAR_OK);
}

// An iteration count that does not fit the PBKDF2 call must not turn the
// right PIN into a wrong try (the table above covers the ones that would
// run for hours).
TEST_F(StoreLimits, AnIterationCountBeyondRangeNeverCostsATry) {
  open("LIM1");
  closeAll();
  for (const char* iterations : {"2147483648", "4000000000"}) {
    Lines l = read();
    find(l, {"pin", "user"})[3] = iterations;
    write(l);
    skf_ = std::make_unique<Skf>();
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    ULONG rc = skf_->ConnectDev((LPSTR) "LIM1", &dev);
    if (rc == SAR_OK) {
      char apps[256] = {0};
      ULONG len = sizeof apps;
      rc = skf_->EnumApplication(dev, apps, &len);
      if (rc == SAR_OK) rc = skf_->OpenApplication(dev, apps, &app);
      if (rc == SAR_OK) {
        ULONG retry = 0;
        rc = skf_->VerifyPIN(app, USER_TYPE, (LPSTR)kUserPin, &retry);
        skf_->CloseApplication(app);
      }
      skf_->DisConnectDev(dev);
    }
    EXPECT_EQ(rc, SAR_FILEERR) << iterations;
    Lines after = read();
    EXPECT_EQ(find(after, {"pin", "user"})[6], "6") << iterations << ": a try was counted";
  }
}

}  // namespace
}  // namespace skftest
