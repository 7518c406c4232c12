// The driver's call sequence end to end, with every signature and every
// decryption checked against OpenSSL.
#include "Fixture.h"

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace skftest {
namespace {

// Copies the characters one to one; an empty string gives an empty vector, which the signing loop
// uses as a message.
std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class EndToEnd : public TokenTest {};

// Follows the driver's call order: device info and state, container enumeration, certificate
// export, login, then signing. Each signature is checked both by OpenSSL and by the token's own
// ECCVerify.
TEST_F(EndToEnd, DriverSequenceSignsWhatOpenSslVerifies) {
  makeToken("E2E-SM2", "make-test-token --type sm2");
  open("E2E-SM2");
  DEVINFO info;
  ASSERT_EQ(skf_->GetDevInfo(dev_, &info), SAR_OK);
  EXPECT_STREQ(info.SerialNumber, "E2E-SM2");
  ULONG state = 2;
  ASSERT_EQ(skf_->GetDevState((LPSTR) "E2E-SM2", &state), SAR_OK);
  EXPECT_EQ(state, DEV_PRESENT_STATE);

  // list takes NUL-separated names; len goes in as the buffer's capacity and comes back as the
  // used length.
  char list[260] = {0};
  ULONG len = sizeof list;
  ASSERT_EQ(skf_->EnumContainer(app_, list, &len), SAR_OK);
  auto names = splitList(list, len);
  // The test expects a token made with --type sm2 to hold exactly one container, CntSM2256.
  ASSERT_EQ(names, std::vector<std::string>{"CntSM2256"});
  openContainer(names[0]);

  std::vector<uint8_t> cert(10240);
  ULONG certLen = static_cast<ULONG>(cert.size());
  // TRUE asks for the signing certificate; certLen goes in as the 10240-byte capacity and comes
  // back as the DER length.
  ASSERT_EQ(skf_->ExportCertificate(cnt_, TRUE, cert.data(), &certLen), SAR_OK);
  const unsigned char* p = cert.data();
  // certLen limits d2i_X509 to the bytes that were returned.
  X509* x = d2i_X509(nullptr, &p, certLen);
  ASSERT_NE(x, nullptr);

  login();
  ECCPUBLICKEYBLOB pub = signPublicKey();
  Pkey pubKey = sm2PubFromBlob(pub);
  ASSERT_TRUE(pubKey);
  // The exported signing public key must be the key inside the certificate.
  EXPECT_EQ(EVP_PKEY_eq(pubKey.get(), X509_get0_pubkey(x)), 1);
  X509_free(x);

  for (const std::string& text : {std::string(""), std::string("seal me"), std::string(5000, 'x')}) {
    auto msg = bytes(text);
    // The token computes SM3 over Z and the message, so ECCSignData signs a prehashed value that
    // sm2VerifyMessage rebuilds from msg and the public key.
    auto digest = sm3WithZ(pub, msg);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(skf_->ECCSignData(cnt_, digest.data(), 32, &sig), SAR_OK);
    // The first 32 bytes of r and s must be zero: each 256-bit value sits in the low half of its
    // field, as the public key coordinates do further down.
    static const uint8_t zeros[32] = {0};
    EXPECT_EQ(std::memcmp(sig.r, zeros, 32), 0);
    EXPECT_EQ(std::memcmp(sig.s, zeros, 32), 0);
    EXPECT_TRUE(sm2VerifyMessage(pubKey.get(), msg, sig)) << "message of " << text.size();
    EXPECT_EQ(skf_->ECCVerify(dev_, &pub, digest.data(), 32, &sig), SAR_OK);
    // Flipping one bit of the digest must make the same signature fail the token's own check.
    digest[0] ^= 1;
    EXPECT_NE(skf_->ECCVerify(dev_, &pub, digest.data(), 32, &sig), SAR_OK);
  }
}

// Creating a container needs a logged-in user, and a second container with the same name fails.
// The key pair from GenECCKeyPair must match what ExportPublicKey returns.
TEST_F(EndToEnd, LibraryManagesContainersCertificatesAndFiles) {
  makeToken("E2E-LIB", "init");
  open("E2E-LIB");
  HCONTAINER c = nullptr;
  EXPECT_EQ(skf_->CreateContainer(app_, (LPSTR) "CntSM2256", &c), SAR_USER_NOT_LOGGED_IN);
  login();
  ASSERT_EQ(skf_->CreateContainer(app_, (LPSTR) "CntSM2256", &cnt_), SAR_OK);
  EXPECT_EQ(skf_->CreateContainer(app_, (LPSTR) "CntSM2256", &c), SAR_FAIL);
  ECCPUBLICKEYBLOB gen;
  ASSERT_EQ(skf_->GenECCKeyPair(cnt_, SGD_SM2_1, &gen), SAR_OK);
  ECCPUBLICKEYBLOB exported = signPublicKey();
  // The blob that GenECCKeyPair returns must equal, byte for byte, the signing public key exported
  // afterwards.
  EXPECT_EQ(std::memcmp(&gen, &exported, sizeof gen), 0);
  ULONG type = 0;
  ASSERT_EQ(skf_->GetContainerType(cnt_, &type), SAR_OK);
  EXPECT_EQ(type, CONTAINER_TYPE_ECC);

  // Certificates: none yet (length untouched), then a round trip.
  ULONG len = 777;
  EXPECT_EQ(skf_->ExportCertificate(cnt_, TRUE, nullptr, &len), SAR_CERTNOTFOUNDERR);
  // With no certificate present, ExportCertificate must leave len at 777 rather than overwrite it.
  EXPECT_EQ(len, 777u);
  std::string dir = store_->dir();
  // Makes a throwaway self-signed RSA certificate in DER. Its private key goes to /dev/null; only
  // the certificate bytes are used.
  ASSERT_EQ(runShell("openssl req -x509 -newkey rsa:1024 -nodes -keyout /dev/null -subj /CN=enc "
                     "-outform DER -out '" + dir + "/c.der' 2>/dev/null"),
            0);
  std::ifstream in(dir + "/c.der", std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // FALSE stores it as the encryption certificate, so the signing slot stays empty, as the next
  // line checks.
  ASSERT_EQ(skf_->ImportCertificate(cnt_, FALSE, der.data(), static_cast<ULONG>(der.size())), SAR_OK);
  EXPECT_EQ(skf_->ExportCertificate(cnt_, TRUE, nullptr, &len), SAR_CERTNOTFOUNDERR);
  len = 0;
  // A null buffer is a size query: len comes back as the DER length.
  ASSERT_EQ(skf_->ExportCertificate(cnt_, FALSE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, der.size());
  std::vector<uint8_t> back(len);
  ASSERT_EQ(skf_->ExportCertificate(cnt_, FALSE, back.data(), &len), SAR_OK);
  EXPECT_EQ(back, der);

  // Files as the seal functions use them.
  std::vector<uint8_t> image(3000);
  // Random content makes a read from the wrong offset, or of stale bytes, fail the comparison.
  RAND_bytes(image.data(), static_cast<int>(image.size()));
  LPSTR name = (LPSTR) "sign_200_100.png";
  FILEATTRIBUTE attr;
  EXPECT_EQ(skf_->GetFileInfo(app_, name, &attr), SAR_FILE_NOT_EXIST);
  // The rights 255, 255 are the read and write rights; GetFileInfo later reports the read right
  // back.
  ASSERT_EQ(skf_->CreateFile(app_, name, static_cast<ULONG>(image.size()), 255, 255), SAR_OK);
  EXPECT_EQ(skf_->CreateFile(app_, name, 10, 255, 255), SAR_FILE_ALREADY_EXIST);
  ASSERT_EQ(skf_->WriteFile(app_, name, 0, image.data(), static_cast<ULONG>(image.size())), SAR_OK);
  ASSERT_EQ(skf_->CreateFile(app_, (LPSTR) "seal.dat", 4, 255, 255), SAR_OK);
  ULONG size = 0;
  // Enumeration is done in two steps, a size query with a null buffer and then the fill. The
  // expected list is in creation order.
  ASSERT_EQ(skf_->EnumFiles(app_, nullptr, &size), SAR_OK);
  std::vector<char> files(size);
  ASSERT_EQ(skf_->EnumFiles(app_, files.data(), &size), SAR_OK);
  EXPECT_EQ(splitList(files.data(), size), (std::vector<std::string>{"sign_200_100.png", "seal.dat"}));
  ASSERT_EQ(skf_->GetFileInfo(app_, name, &attr), SAR_OK);
  EXPECT_STREQ(attr.FileName, "sign_200_100.png");
  EXPECT_EQ(attr.FileSize, image.size());
  EXPECT_EQ(attr.ReadRights, 255u);
  std::vector<uint8_t> read(attr.FileSize);
  ULONG got = 0;
  // Reading the whole file from offset 0 must return exactly FileSize bytes.
  ASSERT_EQ(skf_->ReadFile(app_, attr.FileName, 0, attr.FileSize, read.data(), &got), SAR_OK);
  EXPECT_EQ(got, image.size());
  EXPECT_EQ(read, image);
  ASSERT_EQ(skf_->DeleteFile(app_, name), SAR_OK);
  ASSERT_EQ(skf_->DeleteFile(app_, (LPSTR) "seal.dat"), SAR_OK);
  size = 0;
  ASSERT_EQ(skf_->EnumFiles(app_, nullptr, &size), SAR_OK);
  std::vector<char> none(size);
  ASSERT_EQ(skf_->EnumFiles(app_, none.data(), &size), SAR_OK);
  // After both deletions the list must parse as empty.
  EXPECT_TRUE(splitList(none.data(), size).empty());

  ASSERT_EQ(skf_->DeleteContainer(app_, (LPSTR) "CntSM2256"), SAR_OK);
  ECCSIGNATUREBLOB sig;
  uint8_t digest[32] = {0};
  // cnt_ still holds the handle of the deleted container; signing through it must return
  // SAR_INVALIDHANDLEERR.
  EXPECT_EQ(skf_->ECCSignData(cnt_, digest, 32, &sig), SAR_INVALIDHANDLEERR);
}

// Generates a 1024-bit RSA pair on the token and checks signing and decryption against OpenSSL.
// Then it imports a second pair, for encryption, under an SM4 key wrapped to the signing key.
TEST_F(EndToEnd, RsaSignDecryptAndImportedKeyPair) {
  makeToken("E2E-RSA", "init");
  open("E2E-RSA");
  login();
  ASSERT_EQ(skf_->CreateContainer(app_, (LPSTR) "CntRSA", &cnt_), SAR_OK);
  RSAPUBLICKEYBLOB blob;
  ASSERT_EQ(skf_->GenRSAKeyPair(cnt_, 1024, &blob), SAR_OK);
  EXPECT_EQ(blob.BitLen, 1024u);
  Pkey pub = rsaPubFromBlob(blob);
  ASSERT_TRUE(pub);

  // RSASignData: PKCS#1 v1.5 over a SHA-256 DigestInfo, checked by OpenSSL.
  auto msg = bytes("contract text");
  // RSASignData receives a ready DigestInfo, so OpenSSL's SHA-256 verify over msg rebuilds the
  // same encoding.
  auto di = sha256DigestInfo(msg);
  std::vector<uint8_t> sig(512);
  ULONG sigLen = static_cast<ULONG>(sig.size());
  ASSERT_EQ(skf_->RSASignData(cnt_, di.data(), static_cast<ULONG>(di.size()), sig.data(), &sigLen), SAR_OK);
  // A 1024-bit modulus gives 128-byte signatures.
  ASSERT_EQ(sigLen, 128u);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub.get()), 1);
  EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sigLen, msg.data(), msg.size()), 1);
  EVP_MD_CTX_free(md);

  // Encrypts to key k with PKCS#1 v1.5. The first EVP_PKEY_encrypt call, with a null output, only
  // sets n to the size needed; the second fills out, and out is trimmed to the final n.
  auto encryptTo = [](EVP_PKEY* k, const std::vector<uint8_t>& pt) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, k, nullptr);
    size_t n = 0;
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, nullptr, &n, pt.data(), pt.size());
    std::vector<uint8_t> out(n);
    EVP_PKEY_encrypt(ctx, out.data(), &n, pt.data(), pt.size());
    out.resize(n);
    EVP_PKEY_CTX_free(ctx);
    return out;
  };
  auto secret = bytes("session secret");
  auto ct = encryptTo(pub.get(), secret);
  std::vector<uint8_t> pt(1024);
  ULONG ptLen = static_cast<ULONG>(pt.size());
  // TRUE decrypts with the signing key pair, which is the one just generated.
  ASSERT_EQ(skf_->RSADecrypt(cnt_, TRUE, ct.data(), static_cast<ULONG>(ct.size()), pt.data(), &ptLen), SAR_OK);
  pt.resize(ptLen);
  EXPECT_EQ(pt, secret);

  // ImportRSAKeyPair: an encryption key pair under an SM4 key wrapped to the signing key.
  EVP_PKEY* enc = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)1024);
  ASSERT_NE(enc, nullptr);
  RSAPRIVATEKEYBLOB pb;
  // Zeroing first keeps any unused bytes of the blob zero. BN_bn2binpad then right-aligns each
  // value across its field's full width.
  std::memset(&pb, 0, sizeof pb);
  pb.AlgID = SGD_RSA;
  pb.BitLen = 1024;
  struct Field { const char* name; BYTE* dst; size_t width; };
  // Maps each OpenSSL parameter name to the blob field it fills.
  Field fields[] = {{"n", pb.Modulus, sizeof pb.Modulus}, {"e", pb.PublicExponent, sizeof pb.PublicExponent},
                    {"d", pb.PrivateExponent, sizeof pb.PrivateExponent}, {"rsa-factor1", pb.Prime1, sizeof pb.Prime1},
                    {"rsa-factor2", pb.Prime2, sizeof pb.Prime2}, {"rsa-exponent1", pb.Prime1Exponent, sizeof pb.Prime1Exponent},
                    {"rsa-exponent2", pb.Prime2Exponent, sizeof pb.Prime2Exponent},
                    {"rsa-coefficient1", pb.Coefficient, sizeof pb.Coefficient}};
  for (auto& f : fields) {
    BIGNUM* bn = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(enc, f.name, &bn), 1) << f.name;
    BN_bn2binpad(bn, f.dst, static_cast<int>(f.width));
    BN_clear_free(bn);
  }
  uint8_t session[16];
  RAND_bytes(session, sizeof session);
  std::vector<uint8_t> plain(reinterpret_cast<uint8_t*>(&pb), reinterpret_cast<uint8_t*>(&pb) + sizeof pb);
  // The raw struct bytes are padded with zeros to a multiple of the 16-byte SM4 block; for
  // example, 1000 bytes would become 1008.
  plain.resize((plain.size() + 15) / 16 * 16, 0);
  std::vector<uint8_t> encData(plain.size());
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  int l1 = 0, l2 = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(cctx, sm4, nullptr, session, nullptr), 1);
  // Padding is turned off because the input is already block-aligned, so the output is exactly
  // plain.size() bytes.
  EVP_CIPHER_CTX_set_padding(cctx, 0);
  ASSERT_EQ(EVP_EncryptUpdate(cctx, encData.data(), &l1, plain.data(), static_cast<int>(plain.size())), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(cctx, encData.data() + l1, &l2), 1);
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(sm4);
  // The session key is RSA-encrypted to the signing public key, so the token unwraps it with the
  // signing private key.
  auto wrapped = encryptTo(pub.get(), std::vector<uint8_t>(session, session + 16));
  ASSERT_EQ(skf_->ImportRSAKeyPair(cnt_, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                   encData.data(), static_cast<ULONG>(encData.size())),
            SAR_OK);
  RSAPUBLICKEYBLOB encBlob;
  ULONG encLen = sizeof encBlob;
  ASSERT_EQ(skf_->ExportPublicKey(cnt_, FALSE, reinterpret_cast<BYTE*>(&encBlob), &encLen), SAR_OK);
  // The encryption public key (FALSE) must carry the imported modulus.
  EXPECT_EQ(std::memcmp(encBlob.Modulus, pb.Modulus, sizeof pb.Modulus), 0);
  // Encrypts to OpenSSL's key enc, so a correct decryption with FALSE shows the token now holds
  // enc's private key.
  auto ct2 = encryptTo(enc, secret);
  ptLen = 1024;
  pt.assign(1024, 0);
  ASSERT_EQ(skf_->RSADecrypt(cnt_, FALSE, ct2.data(), static_cast<ULONG>(ct2.size()), pt.data(), &ptLen), SAR_OK);
  pt.resize(ptLen);
  EXPECT_EQ(pt, secret);
  EVP_PKEY_free(enc);
}

// Checks ECCDecrypt on OpenSSL ciphertext with the signing key, then imports an SM2 encryption
// pair as an ENVELOPEDKEYBLOB and decrypts with that pair.
TEST_F(EndToEnd, EccDecryptsOpenSslCiphertextWithImportedEncryptionKey) {
  makeToken("E2E-ENC", "make-test-token --type sm2");
  open("E2E-ENC");
  openContainer("CntSM2256");
  login();
  ECCPUBLICKEYBLOB signPub = signPublicKey();
  Pkey signKey = sm2PubFromBlob(signPub);

  // With the signing key (TRUE) first.
  auto secret = bytes("the quick brown fox jumps over the lazy dog");
  // The result is an ECCCIPHERBLOB image; an empty vector means encryption failed.
  auto blob = sm2EncryptToBlob(signKey.get(), secret);
  ASSERT_FALSE(blob.empty());
  std::vector<uint8_t> out(1024);
  ULONG outLen = static_cast<ULONG>(out.size());
  ASSERT_EQ(skf_->ECCDecrypt(cnt_, TRUE, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), out.data(), &outLen), SAR_OK);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + outLen), secret);
  // No encryption key pair yet.
  outLen = 1024;
  // FALSE selects the encryption key pair, which does not exist yet.
  EXPECT_EQ(skf_->ECCDecrypt(cnt_, FALSE, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), out.data(), &outLen),
            SAR_KEYNOTFOUNDERR);

  // An encryption key pair delivered as an ENVELOPEDKEYBLOB.
  EVP_PKEY* enc = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  ASSERT_NE(enc, nullptr);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(enc, "priv", &d), 1);
  uint8_t priv64[64] = {0};
  // The private scalar goes into the low 32 bytes of a 64-byte buffer, and the high 32 bytes stay
  // zero.
  BN_bn2binpad(d, priv64 + 32, 32);
  BN_clear_free(d);
  uint8_t session[16];
  RAND_bytes(session, sizeof session);
  auto sessionBlob = sm2EncryptToBlob(signKey.get(), std::vector<uint8_t>(session, session + 16));
  // The expected size is the struct with its last one-byte member stretched to hold the 16-byte
  // session key.
  ASSERT_EQ(sessionBlob.size(), sizeof(ECCCIPHERBLOB) - 1 + 16);
  // The envelope uses the same layout: its trailing member is sized for the 16-byte session key
  // ciphertext that is copied in below.
  std::vector<uint8_t> envBytes(sizeof(ENVELOPEDKEYBLOB) - 1 + 16, 0);
  auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(envBytes.data());
  env->Version = 1;
  env->ulSymmAlgID = SGD_SM4_ECB;
  env->ulBits = 256;
  EVP_CIPHER* sm4 = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  int l1 = 0, l2 = 0;
  ASSERT_EQ(EVP_EncryptInit_ex(cctx, sm4, nullptr, session, nullptr), 1);
  EVP_CIPHER_CTX_set_padding(cctx, 0);
  // The 64 input bytes are four whole SM4 blocks, so no padding is added.
  ASSERT_EQ(EVP_EncryptUpdate(cctx, env->cbEncryptedPriKey, &l1, priv64, 64), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(cctx, env->cbEncryptedPriKey + l1, &l2), 1);
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(sm4);
  uint8_t pt65[65];
  size_t ptLen = 0;
  // pt65 is the uncompressed point: one prefix byte, then 32-byte X and 32-byte Y, which are
  // copied into the low halves of the blob coordinates.
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(enc, "pub", pt65, sizeof pt65, &ptLen), 1);
  env->PubKey.BitLen = 256;
  std::memcpy(env->PubKey.XCoordinate + 32, pt65 + 1, 32);
  std::memcpy(env->PubKey.YCoordinate + 32, pt65 + 33, 32);
  std::memcpy(&env->ECCCipherBlob, sessionBlob.data(), sessionBlob.size());

  // A wrong public key is refused; the right envelope is accepted.
  std::vector<uint8_t> bad = envBytes;
  // Byte 40 lies in the used low half of X, so the public key no longer matches the private key.
  reinterpret_cast<ENVELOPEDKEYBLOB*>(bad.data())->PubKey.XCoordinate[40] ^= 1;
  EXPECT_EQ(skf_->ImportECCKeyPair(cnt_, reinterpret_cast<ENVELOPEDKEYBLOB*>(bad.data())), SAR_INDATAERR);
  ASSERT_EQ(skf_->ImportECCKeyPair(cnt_, env), SAR_OK);
  ECCPUBLICKEYBLOB encPub;
  ULONG len = sizeof encPub;
  ASSERT_EQ(skf_->ExportPublicKey(cnt_, FALSE, reinterpret_cast<BYTE*>(&encPub), &len), SAR_OK);
  // The exported encryption key must equal the envelope's public key byte for byte.
  EXPECT_EQ(std::memcmp(&encPub, &env->PubKey, sizeof encPub), 0);

  for (size_t n : {1u, 16u, 200u, 1000u}) {
    std::vector<uint8_t> msg(n);
    RAND_bytes(msg.data(), static_cast<int>(n));
    auto c = sm2EncryptToBlob(enc, msg);
    auto* cb = reinterpret_cast<ECCCIPHERBLOB*>(c.data());
    ULONG need = 0;
    // A null output buffer is a size query; need must equal the plaintext length.
    ASSERT_EQ(skf_->ECCDecrypt(cnt_, FALSE, cb, nullptr, &need), SAR_OK);
    EXPECT_EQ(need, n);
    outLen = 1024;
    ASSERT_EQ(skf_->ECCDecrypt(cnt_, FALSE, cb, out.data(), &outLen), SAR_OK);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + outLen), msg);
    cb->HASH[0] ^= 1;  // C3 no longer matches
    outLen = 1024;
    EXPECT_NE(skf_->ECCDecrypt(cnt_, FALSE, cb, out.data(), &outLen), SAR_OK);
  }
  EVP_PKEY_free(enc);
}

// Unloads and reloads the library between two reads of the signing key, so the key must come from
// the on-disk store.
TEST_F(EndToEnd, KeysPersistAcrossUnloadAndReload) {
  makeToken("E2E-RELOAD", "make-test-token --type sm2");
  open("E2E-RELOAD");
  openContainer("CntSM2256");
  ECCPUBLICKEYBLOB before = signPublicKey();
  // Handles are closed before the reset so that no handle outlives the library.
  closeAll();
  skf_.reset();  // dlclose
  skf_ = std::make_unique<Skf>();
  open("E2E-RELOAD");
  openContainer("CntSM2256");
  // Signing needs a login, and the first load never logged in.
  login();
  ECCPUBLICKEYBLOB after = signPublicKey();
  ASSERT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  auto msg = bytes("after reload");
  auto digest = sm3WithZ(after, msg);
  ECCSIGNATUREBLOB sig;
  ASSERT_EQ(skf_->ECCSignData(cnt_, digest.data(), 32, &sig), SAR_OK);
  // Verifies against before, the key read before the reload.
  EXPECT_TRUE(sm2VerifyMessage(sm2PubFromBlob(before).get(), msg, sig));
}

}  // namespace
}  // namespace skftest
