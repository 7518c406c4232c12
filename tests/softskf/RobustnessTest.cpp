// Concurrency, presence and crash safety: two threads signing at once, the
// plug state set from another process, and a writer killed with SIGKILL in
// the middle of its writes leaving a store that still loads.
#include "Fixture.h"

#include <openssl/bn.h>
#include <openssl/pem.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace skftest {
namespace {

class Robustness : public TokenTest {};

// Both threads share the fixture's device, container handle and login; each of the 80 signatures
// counts as good only if digest, signing and an OpenSSL check all succeed.
TEST_F(Robustness, TwoThreadsSignAtOnce) {
  makeToken("ROB1", "make-test-token --type sm2");
  open("ROB1");
  openContainer("CntSM2256");
  login();
  ECCPUBLICKEYBLOB pub = signPublicKey();
  Pkey key = sm2PubFromBlob(pub);
  std::atomic<int> good{0}, bad{0};
  // Each message is {tag, i}, so thread 1 signs {1,0}..{1,39} and thread 2 {2,0}..{2,39}; a digest
  // crossed between threads fails verification against its own message.
  auto worker = [&](uint8_t tag) {
    for (int i = 0; i < 40; ++i) {
      std::vector<uint8_t> msg = {tag, static_cast<uint8_t>(i)};
      // Each pass hands DigestInit its own copy of the public key, and the id matches the one
      // sm2VerifyMessage uses.
      ECCPUBLICKEYBLOB p = pub;
      HANDLE h = nullptr;
      uint8_t digest[32];
      ULONG len = 32;
      ECCSIGNATUREBLOB sig;
      if (skf_->DigestInit(dev_, SGD_SM3, &p, (BYTE*)"1234567812345678", 16, &h) == SAR_OK &&
          skf_->Digest(h, msg.data(), 2, digest, &len) == SAR_OK &&
          skf_->ECCSignData(cnt_, digest, 32, &sig) == SAR_OK && sm2VerifyMessage(key.get(), msg, sig))
        ++good;
      else
        ++bad;
      // Runs even when DigestInit failed and h is still null.
      skf_->CloseHandle(h);
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 80);
  EXPECT_EQ(bad.load(), 0);
}

// The CLI runs as a separate process, so each later result shows the library reading plug state
// from the store rather than from its own memory.
TEST_F(Robustness, PlugStateComesFromTheStore) {
  makeToken("ROB-A", "init");
  makeToken("ROB-B", "init");
  open("ROB-A");
  auto enumerate = [&](BOOL present) {
    char list[400] = {0};
    ULONG len = sizeof list;
    EXPECT_EQ(skf_->EnumDev(present, list, &len), SAR_OK);
    return splitList(list, len);
  };
  // TRUE lists present devices only, FALSE lists every device in the store.
  EXPECT_EQ(enumerate(TRUE), (std::vector<std::string>{"ROB-A", "ROB-B"}));
  ASSERT_EQ(runCli("unplug --serial ROB-A").exitCode, 0);
  EXPECT_EQ(enumerate(TRUE), std::vector<std::string>{"ROB-B"});
  EXPECT_EQ(enumerate(FALSE), (std::vector<std::string>{"ROB-A", "ROB-B"}));
  // 9 is neither state, so the check below proves GetDevState wrote the value.
  ULONG state = 9;
  ASSERT_EQ(skf_->GetDevState((LPSTR) "ROB-A", &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
  ULONG count = 0;
  // app_ was opened before the unplug; after the plug the same handle verifies again without
  // reopening.
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_DEVICE_REMOVED);
  DEVHANDLE h = nullptr;
  EXPECT_EQ(skf_->ConnectDev((LPSTR) "ROB-A", &h), SAR_DEVICE_REMOVED);
  ASSERT_EQ(runCli("plug --serial ROB-A").exitCode, 0);
  ASSERT_EQ(skf_->GetDevState((LPSTR) "ROB-A", &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);
  EXPECT_EQ(skf_->VerifyPIN(app_, USER_TYPE, (LPSTR)kUserPin, &count), SAR_OK);
  // After deletion ROB-B leaves the full list, yet GetDevState still succeeds for it and reports
  // it absent.
  ASSERT_EQ(runCli("delete --serial ROB-B").exitCode, 0);
  EXPECT_EQ(enumerate(FALSE), std::vector<std::string>{"ROB-A"});
  ASSERT_EQ(skf_->GetDevState((LPSTR) "ROB-B", &state), SAR_OK);
  EXPECT_EQ(state, DEV_ABSENT_STATE);
}

// The child rewrites a file and the PIN counter as fast as it can until it
// is killed; whatever instant that happens at, the store must load and hold
// one of the complete versions.
TEST_F(Robustness, WriterKilledMidWriteLeavesLoadableStore) {
  makeToken("ROB-KILL", "init");
  {
    open("ROB-KILL");
    // The 64 KiB file exists before any child starts, so children only overwrite it.
    ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "blob", 65536, 255, 255), SAR_OK);
    closeAll();
  }
  // The kill lands 150, 220 and 290 ms after the child reports ready, hitting different points of
  // its loop.
  for (int round = 0; round < 3; ++round) {
    int ready[2];
    // The pipe makes the parent wait until the child has opened the application; otherwise the
    // kill could land before any write began.
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      // The child loads its own copy of the library; exit codes 3 and 4 mark setup failures, which
      // fail the WIFSIGNALED check.
      Skf s;
      DEVHANDLE d = nullptr;
      HAPPLICATION a = nullptr;
      char apps[256] = {0};
      ULONG len = sizeof apps;
      if (!s.ok() || s.ConnectDev((LPSTR) "ROB-KILL", &d) || s.EnumApplication(d, apps, &len) ||
          s.OpenApplication(d, apps, &a))
        _exit(3);
      std::vector<uint8_t> data(65536);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      // v wraps from 255 to 0 and each pass fills the whole file with one value, so any complete
      // version is uniform; odd v sends a wrong PIN, even v the right one.
      for (uint8_t v = 0;; ++v) {
        std::memset(data.data(), v, data.size());
        s.WriteFile(a, (LPSTR) "blob", 0, data.data(), static_cast<ULONG>(data.size()));
        ULONG n = 0;
        s.VerifyPIN(a, USER_TYPE, (LPSTR)(v % 2 ? "000000" : kUserPin), &n);
      }
    }
    // With the write end closed here, read returns 0 instead of blocking if the child dies before
    // writing.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // open reloads the store from disk after the kill.
    open("ROB-KILL");
    std::vector<uint8_t> buf(65536);
    ULONG got = 0;
    ASSERT_EQ(skf_->ReadFile(app_, (LPSTR) "blob", 0, 65536, buf.data(), &got), SAR_OK);
    ASSERT_EQ(got, 65536u);
    // A mix of two fill values would mean a write landed only partly.
    for (uint8_t b : buf) ASSERT_EQ(b, buf[0]) << "a torn write is visible";
    ULONG max = 0, rem = 0;
    BOOL def = FALSE;
    ASSERT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
    // With a right PIN after each wrong one, at least 5 tries must remain whenever the kill
    // landed.
    EXPECT_GE(rem, 5u);
    login();
    closeAll();
  }
  EXPECT_EQ(runCli("list").exitCode, 0);
  // The next write sweeps temporary files a killed writer left behind.
  open("ROB-KILL");
  // CreateFile serves only to trigger a store write; grep -q exits non-zero when no name
  // containing tmp is left.
  ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "sweep", 1, 255, 255), SAR_OK);
  closeAll();
  EXPECT_NE(runShell("ls '" + store_->dir() + "/ROB-KILL' | grep -q tmp"), 0);
}

TEST_F(Robustness, UnclosedHashHandlesAreBounded) {
  makeToken("ROB-HASH", "init");
  open("ROB-HASH");
  HANDLE first = nullptr, last = nullptr;
  // 3000 handles stay open; Digest completes each hash but none is closed.
  for (int i = 0; i < 3000; ++i) {
    HANDLE h = nullptr;
    ASSERT_EQ(skf_->DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &h), SAR_OK);
    uint8_t out[32];
    ULONG len = 32;
    ASSERT_EQ(skf_->Digest(h, (BYTE*)"abc", 3, out, &len), SAR_OK);
    if (i == 0) first = h;
    last = h;
  }
  // "abc" under SM3 (GM/T 0004 example 1).
  HANDLE h = nullptr;
  ASSERT_EQ(skf_->DigestInit(dev_, SGD_SM3, nullptr, nullptr, 0, &h), SAR_OK);
  uint8_t out[32];
  ULONG len = 32;
  // The same input split over two updates must give the one-shot digest.
  ASSERT_EQ(skf_->DigestUpdate(h, (BYTE*)"ab", 2), SAR_OK);
  ASSERT_EQ(skf_->DigestUpdate(h, (BYTE*)"c", 1), SAR_OK);
  ASSERT_EQ(skf_->DigestFinal(h, out, &len), SAR_OK);
  static const uint8_t kAbc[32] = {0x66, 0xc7, 0xf0, 0xf4, 0x62, 0xee, 0xed, 0xd9, 0xd1, 0xf2, 0xd4,
                                   0x6b, 0xdc, 0x10, 0xe4, 0xe2, 0x41, 0x67, 0xc4, 0x87, 0x5c, 0xf2,
                                   0xf7, 0xa2, 0x29, 0x7d, 0xa0, 0x2b, 0x8f, 0x4b, 0xa8, 0xe0};
  EXPECT_EQ(std::memcmp(out, kAbc, 32), 0);
  // After DigestFinal the handle no longer accepts Digest.
  EXPECT_EQ(skf_->Digest(h, (BYTE*)"abc", 3, out, &len), SAR_HASHOBJERR);
  EXPECT_EQ(skf_->CloseHandle(last), SAR_OK);
  // The newest handle still closes while the oldest is refused, so open handles do not pile up
  // without bound.
  EXPECT_EQ(skf_->CloseHandle(first), SAR_INVALIDHANDLEERR);
}

// What is on disk: no PIN and no private key in clear, and a file that has
// been tampered with is refused rather than misread.
TEST_F(Robustness, StoreHoldsNoSecretsInClearAndRefusesTampering) {
  // The PIN is chosen so that its plain and hex forms can be searched for in token.dat.
  ASSERT_EQ(runCli("init --serial SEC1 --user-pin 31415926").exitCode, 0);
  std::string key = store_->dir() + "/k.pem";
  ASSERT_EQ(runShell("openssl genpkey -algorithm SM2 -out '" + key + "' 2>/dev/null"), 0);
  ASSERT_EQ(runCli("import-key --serial SEC1 --container C --pin 31415926 --key '" + key + "'").exitCode, 0);
  FILE* f = std::fopen(key.c_str(), "r");
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(k, nullptr);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(k, "priv", &d), 1);
  char* dHex = BN_bn2hex(d);
  std::string privHex = dHex;
  // BN_bn2hex gives uppercase; the search below is case-sensitive, so the scalar is lowercased
  // first.
  for (auto& ch : privHex) ch = static_cast<char>(std::tolower(ch));
  OPENSSL_free(dHex);
  // BN_clear_free wipes the scalar before freeing it.
  BN_clear_free(d);
  EVP_PKEY_free(k);

  const std::string file = store_->dir() + "/SEC1/token.dat";
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find(privHex), std::string::npos);
  EXPECT_EQ(text.find("31415926"), std::string::npos);
  EXPECT_EQ(text.find("3331343135393236"), std::string::npos);  // hex of the PIN

  // One changed digit anywhere before the checksum makes the device unreadable.
  size_t pos = text.find("container ");
  ASSERT_NE(pos, std::string::npos);
  // Flips the character right after "container " between '4' and '5', so it always changes, while
  // the checksum line stays as it was.
  text[pos + 10] = text[pos + 10] == '4' ? '5' : '4';
  {
    std::ofstream out(file, std::ios::trunc);
    out << text;
  }
  DEVHANDLE dev = nullptr;
  // ConnectDev still succeeds on the altered file; the damage shows at GetDevInfo as SAR_FILEERR,
  // and the CLI exits with 1.
  ASSERT_EQ(skf_->ConnectDev((LPSTR) "SEC1", &dev), SAR_OK);
  DEVINFO info;
  EXPECT_EQ(skf_->GetDevInfo(dev, &info), SAR_FILEERR);
  EXPECT_EQ(skf_->DisConnectDev(dev), SAR_OK);
  EXPECT_EQ(runCli("pin-info --serial SEC1").exitCode, 1);
}

}  // namespace
}  // namespace skftest
