// Bad input from the host never crashes the token: null pointers, short
// buffers (which report the length needed), stale, foreign and forged
// handles, over-long names and out-of-range values each give their code.
#include "Fixture.h"

#include <cstring>
#include <functional>

namespace skftest {
namespace {

class BadInput : public TokenTest {
 protected:
  // Builds and opens token BAD1, logs in, then opens a second handle to the same container and
  // closes it at once. This leaves stale_ holding a handle that was valid once and is now dead. It
  // also creates file "f" of 8 bytes with rights 255/255, which the ReadFile and WriteFile cases
  // run against.
  void SetUp() override {
    makeToken("BAD1", "make-test-token --type sm2");
    open("BAD1");
    openContainer("CntSM2256");
    login();
    // The container is opened a second time so that closing it leaves cnt_ open while stale_
    // becomes a closed handle to a container that still exists.
    ASSERT_EQ(skf_->OpenContainer(app_, (LPSTR) "CntSM2256", &stale_), SAR_OK);
    ASSERT_EQ(skf_->CloseContainer(stale_), SAR_OK);
    // The file size of 8 sets the bounds the table checks: reading at offset 9 starts past the
    // end, and writing 8 bytes at offset 4 ends at byte 12, past 8.
    ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "f", 8, 255, 255), SAR_OK);
  }
  // Closed container handle shared by the table cases "ECCSignData stale" and "CloseContainer
  // twice" and by HandlesDieWithTheirParents.
  HCONTAINER stale_ = nullptr;
};

// One table row: a label for the failure message, the call under test, and the status code it must
// return.
struct Case {
  const char* what;
  // Parameters are the device, application, open container and stale container, in that order.
  // Each lambda takes only the handle it needs, so one case can pass the wrong kind of handle on
  // purpose.
  std::function<ULONG(Skf&, DEVHANDLE, HAPPLICATION, HCONTAINER, HCONTAINER)> call;
  ULONG expected;
};

// A 300-character name, built once at namespace scope so the pointer from longName stays valid for
// every case that uses it.
const std::string kLong(300, 'n');
// The cast only satisfies the non-const LPSTR parameter; the cases pass this name as input only.
LPSTR longName() { return const_cast<char*>(kLong.c_str()); }
// Turns an arbitrary integer into a handle value the token never issued, to check how forged
// handles are rejected.
HANDLE forged(uintptr_t v) { return reinterpret_cast<HANDLE>(v); }

// Runs every case in order against the same handles, then signs once to show no case damaged the
// container or dropped the login.
TEST_F(BadInput, TableOfCases) {
  // The digest is 32 zero bytes, a valid length, so a case that passes a short length (20) or a
  // null pointer fails on that alone. sig is only ever an output buffer.
  uint8_t digest[32] = {0};
  ECCSIGNATUREBLOB sig;
  // Worked bounds in the table: "WriteFile offset overflow" uses offset 0xFFFFFFFF plus 8 bytes,
  // which wraps to 7 in 32-bit arithmetic, and must still report SAR_INDATALENERR. A 32-character
  // file name is already rejected. The "unsupported" cases pass all nulls and still expect
  // SAR_NOTSUPPORTYETERR rather than a parameter error.
  std::vector<Case> cases = {
      {"EnumDev without length", [](Skf& s, auto, auto, auto, auto) { return s.EnumDev(TRUE, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
      {"ConnectDev null name", [](Skf& s, auto, auto, auto, auto) { DEVHANDLE h; return s.ConnectDev(nullptr, &h); }, SAR_INVALIDPARAMERR},
      {"ConnectDev null out", [](Skf& s, auto, auto, auto, auto) { return s.ConnectDev((LPSTR) "BAD1", nullptr); }, SAR_INVALIDPARAMERR},
      {"ConnectDev unknown", [](Skf& s, auto, auto, auto, auto) { DEVHANDLE h; return s.ConnectDev((LPSTR) "NOPE", &h); }, SAR_DEVICE_REMOVED},
      {"ConnectDev long name", [](Skf& s, auto, auto, auto, auto) { DEVHANDLE h; return s.ConnectDev(longName(), &h); }, SAR_NAMELENERR},
      {"ConnectDev path name", [](Skf& s, auto, auto, auto, auto) { DEVHANDLE h; return s.ConnectDev((LPSTR) "../BAD1", &h); }, SAR_DEVICE_REMOVED},
      {"GetDevState null", [](Skf& s, auto, auto, auto, auto) { return s.GetDevState((LPSTR) "BAD1", nullptr); }, SAR_INVALIDPARAMERR},
      {"GetDevInfo forged", [](Skf& s, auto, auto, auto, auto) { DEVINFO i; return s.GetDevInfo(forged(0x1234), &i); }, SAR_INVALIDHANDLEERR},
      {"GetDevInfo null handle", [](Skf& s, auto, auto, auto, auto) { DEVINFO i; return s.GetDevInfo(nullptr, &i); }, SAR_INVALIDHANDLEERR},
      {"GetDevInfo app handle", [](Skf& s, auto, HAPPLICATION a, auto, auto) { DEVINFO i; return s.GetDevInfo(a, &i); }, SAR_INVALIDHANDLEERR},
      {"GetDevInfo null out", [](Skf& s, DEVHANDLE d, auto, auto, auto) { return s.GetDevInfo(d, nullptr); }, SAR_INVALIDPARAMERR},
      {"OpenApplication long", [](Skf& s, DEVHANDLE d, auto, auto, auto) { HAPPLICATION a; return s.OpenApplication(d, longName(), &a); }, SAR_NAMELENERR},
      {"OpenApplication unknown", [](Skf& s, DEVHANDLE d, auto, auto, auto) { HAPPLICATION a; return s.OpenApplication(d, (LPSTR) "x", &a); }, SAR_APPLICATION_NOT_EXISTS},
      {"OpenContainer long", [](Skf& s, auto, HAPPLICATION a, auto, auto) { HCONTAINER c; return s.OpenContainer(a, longName(), &c); }, SAR_NAMELENERR},
      {"OpenContainer empty", [](Skf& s, auto, HAPPLICATION a, auto, auto) { HCONTAINER c; return s.OpenContainer(a, (LPSTR) "", &c); }, SAR_NAMELENERR},
      {"OpenContainer device handle", [](Skf& s, DEVHANDLE d, auto, auto, auto) { HCONTAINER c; return s.OpenContainer(d, (LPSTR) "CntSM2256", &c); }, SAR_INVALIDHANDLEERR},
      {"CreateContainer long", [](Skf& s, auto, HAPPLICATION a, auto, auto) { HCONTAINER c; return s.CreateContainer(a, longName(), &c); }, SAR_NAMELENERR},
      {"CreateFile long", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.CreateFile(a, longName(), 1, 255, 255); }, SAR_NAMELENERR},
      {"CreateFile 32 chars", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.CreateFile(a, (LPSTR) "0123456789abcdef0123456789abcdef", 1, 255, 255); }, SAR_NAMELENERR},
      {"CreateFile huge", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.CreateFile(a, (LPSTR) "big", 0xFFFFFFFF, 255, 255); }, SAR_NO_ROOM},
      {"ReadFile past end", [](Skf& s, auto, HAPPLICATION a, auto, auto) { BYTE b[8]; ULONG n = 8; return s.ReadFile(a, (LPSTR) "f", 9, 1, b, &n); }, SAR_INDATALENERR},
      {"ReadFile missing", [](Skf& s, auto, HAPPLICATION a, auto, auto) { BYTE b[8]; ULONG n = 8; return s.ReadFile(a, (LPSTR) "g", 0, 1, b, &n); }, SAR_FILE_NOT_EXIST},
      {"WriteFile past end", [](Skf& s, auto, HAPPLICATION a, auto, auto) { BYTE b[8] = {0}; return s.WriteFile(a, (LPSTR) "f", 4, b, 8); }, SAR_INDATALENERR},
      {"WriteFile offset overflow", [](Skf& s, auto, HAPPLICATION a, auto, auto) { BYTE b[8] = {0}; return s.WriteFile(a, (LPSTR) "f", 0xFFFFFFFF, b, 8); }, SAR_INDATALENERR},
      {"WriteFile null data", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.WriteFile(a, (LPSTR) "f", 0, nullptr, 8); }, SAR_INVALIDPARAMERR},
      {"GetFileInfo null out", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.GetFileInfo(a, (LPSTR) "f", nullptr); }, SAR_INVALIDPARAMERR},
      {"VerifyPIN bad type", [](Skf& s, auto, HAPPLICATION a, auto, auto) { ULONG n; return s.VerifyPIN(a, 7, (LPSTR) "x", &n); }, SAR_USER_TYPE_INVALID},
      {"VerifyPIN null PIN", [](Skf& s, auto, HAPPLICATION a, auto, auto) { ULONG n; return s.VerifyPIN(a, USER_TYPE, nullptr, &n); }, SAR_INVALIDPARAMERR},
      {"VerifyPIN forged", [](Skf& s, auto, auto, auto, auto) { ULONG n; return s.VerifyPIN(forged(~uintptr_t(0)), USER_TYPE, (LPSTR) "x", &n); }, SAR_INVALIDHANDLEERR},
      {"GetPINInfo null", [](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.GetPINInfo(a, USER_TYPE, nullptr, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
      {"ECCSignData short digest", [&](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ECCSignData(c, digest, 20, &sig); }, SAR_INDATALENERR},
      {"ECCSignData null data", [&](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ECCSignData(c, nullptr, 32, &sig); }, SAR_INVALIDPARAMERR},
      {"ECCSignData null out", [&](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ECCSignData(c, digest, 32, nullptr); }, SAR_INVALIDPARAMERR},
      {"ECCSignData stale", [&](Skf& s, auto, auto, auto, HCONTAINER st) { return s.ECCSignData(st, digest, 32, &sig); }, SAR_INVALIDHANDLEERR},
      {"ECCSignData app handle", [&](Skf& s, auto, HAPPLICATION a, auto, auto) { return s.ECCSignData(a, digest, 32, &sig); }, SAR_INVALIDHANDLEERR},
      {"ECCSignData forged", [&](Skf& s, auto, auto, auto, auto) { return s.ECCSignData(forged(0xdeadbeef00000001ull), digest, 32, &sig); }, SAR_INVALIDHANDLEERR},
      {"RSASignData on SM2", [&](Skf& s, auto, auto, HCONTAINER c, auto) { BYTE o[256]; ULONG n = 256; return s.RSASignData(c, digest, 32, o, &n); }, SAR_KEYINFOTYPEERR},
      {"GenRSAKeyPair 3072", [](Skf& s, auto, auto, HCONTAINER c, auto) { RSAPUBLICKEYBLOB b; return s.GenRSAKeyPair(c, 3072, &b); }, SAR_MODULUSLENERR},
      {"GenECCKeyPair other alg", [](Skf& s, auto, auto, HCONTAINER c, auto) { ECCPUBLICKEYBLOB b; return s.GenECCKeyPair(c, SGD_SM2_3, &b); }, SAR_NOTSUPPORTYETERR},
      {"ExportPublicKey null len", [](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ExportPublicKey(c, TRUE, nullptr, nullptr); }, SAR_INVALIDPARAMERR},
      {"ExportCertificate null len", [](Skf& s, auto, auto, HCONTAINER c, auto) { BYTE b[4]; return s.ExportCertificate(c, TRUE, b, nullptr); }, SAR_INVALIDPARAMERR},
      {"ImportCertificate garbage", [](Skf& s, auto, auto, HCONTAINER c, auto) { BYTE b[4] = {0x30, 2, 1, 1}; return s.ImportCertificate(c, TRUE, b, 4); }, SAR_INDATAERR},
      {"ImportCertificate null", [](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ImportCertificate(c, TRUE, nullptr, 10); }, SAR_INVALIDPARAMERR},
      {"ImportECCKeyPair null", [](Skf& s, auto, auto, HCONTAINER c, auto) { return s.ImportECCKeyPair(c, nullptr); }, SAR_INVALIDPARAMERR},
      {"ImportECCKeyPair long tail", [](Skf& s, auto, auto, HCONTAINER c, auto) {
         // Zeroes the envelope and sets plausible algorithm and bit lengths, so that only
         // CipherLen (100000) is out of range for the import.
         ENVELOPEDKEYBLOB e; std::memset(&e, 0, sizeof e); e.ulSymmAlgID = SGD_SM4_ECB; e.ulBits = 256;
         e.PubKey.BitLen = 256; e.ECCCipherBlob.CipherLen = 100000; return s.ImportECCKeyPair(c, &e); }, SAR_INDATALENERR},
      {"ECCDecrypt empty", [](Skf& s, auto, auto, HCONTAINER c, auto) { ECCCIPHERBLOB b; std::memset(&b, 0, sizeof b); BYTE o[8]; ULONG n = 8; return s.ECCDecrypt(c, TRUE, &b, o, &n); }, SAR_INDATALENERR},
      {"ECCDecrypt huge", [](Skf& s, auto, auto, HCONTAINER c, auto) { ECCCIPHERBLOB b; std::memset(&b, 0, sizeof b); b.CipherLen = 0x7FFFFFFF; BYTE o[8]; ULONG n = 8; return s.ECCDecrypt(c, TRUE, &b, o, &n); }, SAR_INDATALENERR},
      {"ECCVerify bad point", [&](Skf& s, DEVHANDLE d, auto, auto, auto) { ECCPUBLICKEYBLOB p; std::memset(&p, 0, sizeof p); p.BitLen = 256; p.XCoordinate[63] = 1; return s.ECCVerify(d, &p, digest, 32, &sig); }, SAR_INVALIDPARAMERR},
      {"DigestInit unknown alg", [](Skf& s, DEVHANDLE d, auto, auto, auto) { HANDLE h; return s.DigestInit(d, 99, nullptr, nullptr, 0, &h); }, SAR_NOTSUPPORTYETERR},
      {"DigestInit key without id", [](Skf& s, DEVHANDLE d, auto, HCONTAINER c, auto) {
         // Exports the container's real signing key so the only fault is the null ID passed with
         // an ID length of 16. The export's return code is not checked.
         ECCPUBLICKEYBLOB p; ULONG n = sizeof p; s.ExportPublicKey(c, TRUE, (BYTE*)&p, &n); HANDLE h;
         return s.DigestInit(d, SGD_SM3, &p, nullptr, 16, &h); }, SAR_INVALIDPARAMERR},
      {"Digest forged", [](Skf& s, auto, auto, auto, auto) { BYTE o[32]; ULONG n = 32; return s.Digest(forged(77), o, 1, o, &n); }, SAR_INVALIDHANDLEERR},
      {"CloseHandle container", [](Skf& s, auto, auto, HCONTAINER c, auto) { return s.CloseHandle(c); }, SAR_INVALIDHANDLEERR},
      {"CloseContainer twice", [](Skf& s, auto, auto, auto, HCONTAINER st) { return s.CloseContainer(st); }, SAR_INVALIDHANDLEERR},
      {"GenRandom too much", [](Skf& s, DEVHANDLE d, auto, auto, auto) { BYTE b[1]; return s.GenRandom(d, b, 0x7FFFFFFF); }, SAR_INDATALENERR},
      {"unsupported Encrypt", [](Skf& s, auto, auto, auto, auto) { return s.Encrypt(nullptr, nullptr, 0, nullptr, nullptr); }, SAR_NOTSUPPORTYETERR},
      {"unsupported WaitForDevEvent", [](Skf& s, auto, auto, auto, auto) { return s.WaitForDevEvent(nullptr, nullptr, nullptr); }, SAR_NOTSUPPORTYETERR},
  };
  // Uses EXPECT rather than ASSERT, so every failing case is reported with its label and the loop
  // carries on.
  for (const auto& c : cases)
    EXPECT_EQ(c.call(*skf_, dev_, app_, cnt_, stale_), c.expected) << c.what;
  // The container still works after all that.
  ECCPUBLICKEYBLOB pub = signPublicKey();
  // A 32-byte SM3 digest with the SM2 Z value for message {1,2,3}, in the form ECCSignData takes.
  auto d = sm3WithZ(pub, {1, 2, 3});
  EXPECT_EQ(skf_->ECCSignData(cnt_, d.data(), 32, &sig), SAR_OK);
}

// Checks the two-call length protocol for each output call: a null buffer returns the needed
// length. One byte short returns SAR_BUFFER_TOO_SMALL and reports the need. A larger buffer
// succeeds with the exact length and leaves the bytes after it untouched. For example, with need
// 10 the buffer has 18 bytes of 0xEE, n=9 fails and becomes 10, n=18 succeeds and becomes 10, and
// buf[10] stays 0xEE.
TEST_F(BadInput, ShortBuffersReportTheLengthNeeded) {
  struct Out {
    const char* what;
    std::function<ULONG(BYTE*, ULONG*)> call;
  };
  std::vector<Out> outs = {
      {"EnumDev", [&](BYTE* b, ULONG* n) { return skf_->EnumDev(TRUE, (LPSTR)b, n); }},
      {"EnumApplication", [&](BYTE* b, ULONG* n) { return skf_->EnumApplication(dev_, (LPSTR)b, n); }},
      {"EnumContainer", [&](BYTE* b, ULONG* n) { return skf_->EnumContainer(app_, (LPSTR)b, n); }},
      {"EnumFiles", [&](BYTE* b, ULONG* n) { return skf_->EnumFiles(app_, (LPSTR)b, n); }},
      {"ExportCertificate", [&](BYTE* b, ULONG* n) { return skf_->ExportCertificate(cnt_, TRUE, b, n); }},
      {"ExportPublicKey", [&](BYTE* b, ULONG* n) { return skf_->ExportPublicKey(cnt_, TRUE, b, n); }},
      {"Digest", [&](BYTE* b, ULONG* n) {
         // Each call starts a new SHA-256 digest (no key) and closes it afterwards, so all three
         // calls in the loop hash the same "abc" from a fresh state.
         HANDLE h = nullptr;
         skf_->DigestInit(dev_, SGD_SHA256, nullptr, nullptr, 0, &h);
         ULONG rc = skf_->Digest(h, (BYTE*)"abc", 3, b, n);
         skf_->CloseHandle(h);
         return rc; }},
  };
  for (const auto& o : outs) {
    ULONG need = 0;
    ASSERT_EQ(o.call(nullptr, &need), SAR_OK) << o.what;
    // need must exceed 1 so that need - 1 is a non-zero buffer length that is still too small.
    ASSERT_GT(need, 1u) << o.what;
    // Eight guard bytes of 0xEE past the needed length catch writes beyond the reported size.
    std::vector<BYTE> buf(need + 8, 0xEE);
    ULONG n = need - 1;
    EXPECT_EQ(o.call(buf.data(), &n), SAR_BUFFER_TOO_SMALL) << o.what;
    EXPECT_EQ(n, need) << o.what;
    n = static_cast<ULONG>(buf.size());
    EXPECT_EQ(o.call(buf.data(), &n), SAR_OK) << o.what;
    EXPECT_EQ(n, need) << o.what;
    EXPECT_EQ(buf[need], 0xEE) << o.what << " wrote past its length";
  }
}

// Checks that a closed handle stays dead after its slot is reused, and that disconnecting the
// device kills every handle under it.
TEST_F(BadInput, HandlesDieWithTheirParents) {
  HCONTAINER c2 = nullptr;
  ASSERT_EQ(skf_->OpenContainer(app_, (LPSTR) "CntSM2256", &c2), SAR_OK);
  // The slot of the stale handle is reused, under a new generation.
  EXPECT_NE(c2, stale_);
  ULONG type = 0;
  // stale_ is still rejected even though c2 now occupies its slot.
  EXPECT_EQ(skf_->GetContainerType(stale_, &type), SAR_INVALIDHANDLEERR);
  ASSERT_EQ(skf_->GetContainerType(c2, &type), SAR_OK);
  // Disconnecting the device must also invalidate the container and application opened under it.
  ASSERT_EQ(skf_->DisConnectDev(dev_), SAR_OK);
  EXPECT_EQ(skf_->GetContainerType(c2, &type), SAR_INVALIDHANDLEERR);
  EXPECT_EQ(skf_->EnumContainer(app_, nullptr, &type), SAR_INVALIDHANDLEERR);
  // A second disconnect of the same device handle is itself an invalid-handle error.
  EXPECT_EQ(skf_->DisConnectDev(dev_), SAR_INVALIDHANDLEERR);
  // Every fixture handle is now dead, so they are cleared to null.
  cnt_ = app_ = dev_ = nullptr;
}

}  // namespace
}  // namespace skftest
