// The admin CLI: its documented interface, exit codes, and that what it
// provisions is what the library and independent OpenSSL tools see.
#include "Fixture.h"

#include <openssl/pem.h>

#include <cstring>
#include <fstream>

namespace skftest {
namespace {

// Fixture for tests that run the softskf admin CLI against the same store the library reads.
class Cli : public TokenTest {
 protected:
  // Builds a path inside the store's directory, used for scratch files and for a second store
  // given via --dir.
  std::string path(const std::string& name) { return store_->dir() + "/" + name; }
};

// Checks that every subcommand answers --help with exit 0, a "usage: softskf" line and the --dir
// option, then runs a table of bad invocations.
TEST_F(Cli, HelpUsageAndExitCodes) {
  for (const char* cmd : {"init", "plug", "unplug", "delete", "list", "pin-info", "change-pin", "unblock", "gen-key",
                          "import-cert", "import-key", "write-file", "make-test-token"}) {
    CliResult r = runCli(std::string(cmd) + " --help");
    EXPECT_EQ(r.exitCode, 0) << cmd;
    EXPECT_NE(r.out.find("usage: softskf"), std::string::npos) << cmd;
    EXPECT_NE(r.out.find("--dir"), std::string::npos) << cmd;
  }
  EXPECT_EQ(runCli("--help").exitCode, 0);
  // Exit 2 is used for command-line mistakes (missing, unknown or out-of-range options). Exit 1 is
  // used for requests that parse but fail, such as an unknown serial or a bad PIN length. The
  // message is searched in stderr and stdout together.
  struct Bad { const char* args; int code; const char* says; };
  for (const Bad& b : std::vector<Bad>{
           {"", 2, "usage"},
           {"frobnicate", 2, "unknown command"},
           {"init", 2, "--serial is required"},
           {"init --serial X --colour red", 2, "unknown option"},
           {"init --serial X --retries 0", 2, "--retries"},
           {"init --serial ../x", 1, "invalid serial"},
           {"init --serial X --user-pin 123", 1, "PIN length"},
           {"plug --serial NOPE", 1, "not found"},
           {"delete --serial NOPE", 1, "not found"},
           {"gen-key --serial NOPE --container C", 1, "not found"},
           {"write-file --serial NOPE --name n --in /dev/null --read-rights 999", 2, "rights"},
           {"write-file --serial NOPE --name n --in /dev/null --write-rights 2", 2, "rights"},
       }) {
    CliResult r = runCli(b.args);
    EXPECT_EQ(r.exitCode, b.code) << b.args;
    EXPECT_NE((r.err + r.out).find(b.says), std::string::npos) << b.args << ": " << r.err;
  }
}

TEST_F(Cli, InitDefaultsAndOptionsReachTheLibrary) {
  ASSERT_EQ(runCli("init --serial C1").exitCode, 0);
  // A second init with the same serial must fail with exit 1 and say "already exists".
  CliResult dup = runCli("init --serial C1");
  EXPECT_EQ(dup.exitCode, 1);
  EXPECT_NE(dup.err.find("already exists"), std::string::npos);
  // Each option is then read back through the library: the label via GetDevInfo, --retries as the
  // PIN's maximum tries, both PINs via VerifyPIN, and --app as the only application listed.
  ASSERT_EQ(runCli("init --serial C2 --label Lab --app APP2 --admin-pin 11112222 --user-pin 33334444 --retries 3").exitCode, 0);
  open("C2");
  DEVINFO info;
  ASSERT_EQ(skf_->GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_STREQ(info.Label, "Lab");
  ULONG max = 0, rem = 0;
  BOOL def = FALSE;
  ASSERT_EQ(skf_->GetPINInfo(app_, USER_TYPE, &max, &rem, &def), SAR_OK);
  EXPECT_EQ(max, 3u);
  login("33334444");
  ULONG n = 0;
  EXPECT_EQ(skf_->VerifyPIN(app_, ADMIN_TYPE, (LPSTR) "11112222", &n), SAR_OK);
  char buf[64] = {0};
  ULONG len = sizeof buf;
  ASSERT_EQ(skf_->EnumApplication(dev_, buf, &len), SAR_OK);
  EXPECT_EQ(splitList(buf, len), std::vector<std::string>{"APP2"});
  // The JSON listing must contain the C2 entry with its label and plugged state, fields in this
  // order.
  CliResult js = runCli("list --json");
  EXPECT_EQ(js.exitCode, 0);
  EXPECT_NE(js.out.find("{\"serial\":\"C2\",\"label\":\"Lab\",\"plugged\":true"), std::string::npos) << js.out;
  // --dir overrides the environment.
  EXPECT_EQ(runCli("init --serial D1 --dir '" + path("other") + "'").exitCode, 0);
  EXPECT_NE(runCli("list --dir '" + path("other") + "'").out.find("D1"), std::string::npos);
  // Without --dir the CLI uses the default store, which must not list D1.
  EXPECT_EQ(runCli("list").out.find("D1"), std::string::npos);
}

TEST_F(Cli, TestTokenIssuedByACaVerifiesWithOpenSsl) {
  std::string ca = path("ca"), cert = path("cert.pem");
  // Creates an SM2 CA key and a self-signed CA certificate with SM3 and the SM2 distinguishing ID,
  // for make-test-token to issue from.
  ASSERT_EQ(runShell("openssl genpkey -algorithm SM2 -out '" + ca + ".key' 2>/dev/null && "
                     "openssl req -x509 -new -key '" + ca + ".key' -sm3 -sigopt distid:1234567812345678 "
                     "-subj /CN=TestCA -days 30 -out '" + ca + ".pem' 2>/dev/null"),
            0);
  // Issues a token whose sign certificate for CN Alice is signed by that CA, and also gives it an
  // encryption key (--with-enc). The certificate is written as PEM to cert.
  CliResult r = runCli("make-test-token --serial CA1 --type sm2 --ca-key '" + ca + ".key' --ca-cert '" +
                       ca + ".pem' --cn Alice --with-enc --cert-out '" + cert + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // OpenSSL 3.0's verifier needs the SM2 id spelled out.
  const std::string verify = "openssl verify -vfyopt distid:1234567812345678 -CAfile '";
  EXPECT_EQ(runShell(verify + ca + ".pem' '" + cert + "' >/dev/null 2>&1"), 0);
  // Swapping the arguments, so the leaf certificate is the trust anchor and the CA certificate is
  // checked against it, must fail.
  EXPECT_NE(runShell(verify + cert + "' '" + ca + ".pem' >/dev/null 2>&1"), 0);

  // The library exports the same certificate, and signs with its key.
  open("CA1");
  openContainer("CntSM2256");
  // A 10240-byte buffer; len is reset before each export because the call overwrites it with the
  // actual length.
  std::vector<uint8_t> der(10240);
  ULONG len = static_cast<ULONG>(der.size());
  ASSERT_EQ(skf_->ExportCertificate(cnt_, TRUE, der.data(), &len), SAR_OK);
  FILE* f = std::fopen(cert.c_str(), "r");
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  unsigned char* mine = nullptr;
  int mineLen = i2d_X509(x, &mine);
  // The DER form of the PEM file must equal the sign certificate the library exports byte for
  // byte.
  EXPECT_EQ(std::vector<uint8_t>(mine, mine + mineLen), std::vector<uint8_t>(der.begin(), der.begin() + len));
  OPENSSL_free(mine);
  len = static_cast<ULONG>(der.size());
  // FALSE asks for the encryption certificate, which exists because the token was made with
  // --with-enc.
  EXPECT_EQ(skf_->ExportCertificate(cnt_, FALSE, der.data(), &len), SAR_OK);
  login();
  auto pub = signPublicKey();
  std::vector<uint8_t> msg = {'h', 'i'};
  auto digest = sm3WithZ(pub, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf_->ECCSignData(cnt_, digest.data(), 32, &sig), SAR_OK);
  // The signature is checked against the public key in the CA-issued certificate, tying the
  // token's key to that certificate.
  EXPECT_TRUE(sm2VerifyMessage(X509_get0_pubkey(x), msg, sig));
  X509_free(x);

  // Without a CA, the RSA token's certificate verifies against itself as the trust anchor. This
  // overwrites cert.pem.
  ASSERT_EQ(runCli("make-test-token --serial RSA1 --type rsa1024 --cert-out '" + cert + "'").exitCode, 0);
  EXPECT_EQ(runShell("openssl verify -CAfile '" + cert + "' '" + cert + "' >/dev/null 2>&1"), 0);
}

TEST_F(Cli, KeysCertificatesAndFilesFromFiles) {
  ASSERT_EQ(runCli("init --serial K1").exitCode, 0);
  std::string key = path("k.pem"), pubout = path("pub.pem");
  ASSERT_EQ(runShell("openssl genpkey -algorithm SM2 -out '" + key + "' 2>/dev/null"), 0);
  // Imports an SM2 private key made by OpenSSL into container Imp.
  CliResult r = runCli("import-key --serial K1 --container Imp --key '" + key + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(runCli("gen-key --serial K1 --container Gen --type sm2 --pubout '" + pubout + "'").exitCode, 0);
  // A wrong PIN makes gen-key fail with exit 1, and the message reports 5 tries left after this
  // one failure.
  CliResult wrong = runCli("gen-key --serial K1 --container Gen --pin 00000000");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("5 tries left"), std::string::npos) << wrong.err;

  std::vector<uint8_t> image = {1, 2, 3, 4, 5, 6, 7};
  {
    std::ofstream o(path("seal.bin"), std::ios::binary);
    o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // Copies the 7-byte image into token file seal.dat, read back at the end of the test.
  ASSERT_EQ(runCli("write-file --serial K1 --name seal.dat --in '" + path("seal.bin") + "'").exitCode, 0);

  open("K1");
  openContainer("Imp");
  login();
  // The imported key signs; OpenSSL checks against the key file's public half.
  FILE* f = std::fopen(key.c_str(), "r");
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(k, nullptr);
  auto pub = signPublicKey();
  std::vector<uint8_t> msg = {'x'};
  auto digest = sm3WithZ(pub, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf_->ECCSignData(cnt_, digest.data(), 32, &sig), SAR_OK);
  EXPECT_TRUE(sm2VerifyMessage(k, msg, sig));
  EVP_PKEY_free(k);

  // gen-key's public key is the container's.
  HCONTAINER gen = nullptr;
  ASSERT_EQ(skf_->OpenContainer(app_, (LPSTR) "Gen", &gen), SAR_OK);
  ECCPUBLICKEYBLOB gpub;
  ULONG len = sizeof gpub;
  ASSERT_EQ(skf_->ExportPublicKey(gen, TRUE, reinterpret_cast<BYTE*>(&gpub), &len), SAR_OK);
  f = std::fopen(pubout.c_str(), "r");
  EVP_PKEY* pk = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(pk, nullptr);
  // The public key gen-key wrote as PEM must equal the one the library exports from container Gen.
  EXPECT_EQ(EVP_PKEY_eq(pk, sm2PubFromBlob(gpub).get()), 1);
  EVP_PKEY_free(pk);

  // A certificate for it, from PEM.
  std::string cert = path("c.pem");
  // A self-signed SM3 certificate for the imported key, in PEM, to check that import-cert takes
  // PEM input.
  ASSERT_EQ(runShell("openssl req -x509 -new -key '" + key + "' -sm3 -sigopt distid:1234567812345678 "
                     "-subj /CN=K -out '" + cert + "' 2>/dev/null"),
            0);
  ASSERT_EQ(runCli("import-cert --serial K1 --container Imp --cert '" + cert + "'").exitCode, 0);
  // Importing into a container that does not exist fails with exit 1.
  EXPECT_EQ(runCli("import-cert --serial K1 --container Nope --cert '" + cert + "'").exitCode, 1);
  len = 0;
  EXPECT_EQ(skf_->ExportCertificate(cnt_, TRUE, nullptr, &len), SAR_OK);
  // A length query with a null buffer; more than 100 bytes shows a real certificate was stored.
  EXPECT_GT(len, 100u);

  FILEATTRIBUTE attr;
  ASSERT_EQ(skf_->GetFileInfo(app_, (LPSTR) "seal.dat", &attr), SAR_OK);
  // Reads the whole file at the size its attributes report and compares it with the written image.
  std::vector<uint8_t> read(attr.FileSize);
  ULONG got = 0;
  ASSERT_EQ(skf_->ReadFile(app_, attr.FileName, 0, attr.FileSize, read.data(), &got), SAR_OK);
  EXPECT_EQ(read, image);
}

// Changes the user PIN, locks it, then unblocks it, and checks that the signing key from before
// all of this still signs.
TEST_F(Cli, ChangeAndUnblockPinsKeepTheKeys) {
  makeToken("P1", "make-test-token --type sm2");
  open("P1");
  openContainer("CntSM2256");
  ECCPUBLICKEYBLOB pub = signPublicKey();
  // A wrong old PIN fails with exit 1 and reports 5 tries left.
  CliResult bad = runCli("change-pin --serial P1 --old 00000000 --new 12121212");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("5 tries left"), std::string::npos) << bad.err;
  EXPECT_EQ(runCli("change-pin --serial P1 --old 36925814 --new 12121212").exitCode, 0);
  // Omitting --new is a usage error, exit 2.
  EXPECT_EQ(runCli("change-pin --serial P1 --old 36925814").exitCode, 2);
  // Six wrong old PINs use up every try; the exit codes are not checked, only the locked state
  // reported by pin-info afterwards.
  for (int i = 0; i < 6; ++i) runCli("change-pin --serial P1 --old 99999999 --new 12121212");
  EXPECT_NE(runCli("pin-info --serial P1").out.find("user\tmax=6\tremaining=0\tdefault=no\tlocked"),
            std::string::npos);
  // This unblock attempt with --admin-pin 11111111 must fail with exit 1.
  EXPECT_EQ(runCli("unblock --serial P1 --admin-pin 11111111").exitCode, 1);
  // Unblock with only --new-pin succeeds and sets the user PIN to 56565656.
  EXPECT_EQ(runCli("unblock --serial P1 --new-pin 56565656").exitCode, 0);
  login("56565656");
  std::vector<uint8_t> msg = {'k'};
  auto digest = sm3WithZ(pub, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf_->ECCSignData(cnt_, digest.data(), 32, &sig), SAR_OK);
  // The signature verifies against the public key exported before the PIN changes, so the keys
  // survived the change, lock and unblock.
  EXPECT_TRUE(sm2VerifyMessage(sm2PubFromBlob(pub).get(), msg, sig));
}

}  // namespace
}  // namespace skftest
