// The module OpenSSLKZQ through the loaded plug-in: RSA signatures checked
// against OpenSSL's own tool, key passwords, PKCS#7 signing read back by the
// tool, and the plug-in's exception class. Keys and certificates are made by
// the openssl program in a temporary folder.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host/Arrays.h"
#include "OpenSSLPluginHarness.h"
#include "Process.h"

namespace kzq::test {
namespace {

// Runs the openssl program; its standard output, or fails the test.
std::string OpenSSL(const std::vector<std::string>& arguments, int* status = nullptr) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProcessResult r = Run(argv);
  // A caller that passes status judges the exit code itself. Without it a failed command is
  // recorded but not fatal, so the run goes on with whatever output there was.
  if (status != nullptr) {
    *status = r.status;
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
  }
  return r.out;
}

// Keys, certificates and signatures, made once.
struct Material {
  // Declared first, so it exists before the constructor body asks it for paths and is destroyed
  // after the strings read from it.
  TempFolder folder{"kzq-openssl"};
  std::string privateKey, publicKey, encryptedKey, pkcs8EncryptedKey;
  std::string signature;  // of "hello", by openssl dgst -sha1 -sign
  std::string caCertificate, caKey, signerCertificate, signerKey, encryptedSignerKey;

  // The order of the commands matters: each reads files written by earlier ones, rsa.pem before
  // its public and encrypted forms, the CA pair before the signer's certificate. A failed command
  // leaves its file missing, which ReadFile turns into an empty string, so the first failure
  // reported here is the one to look at.
  Material() {
    const auto file = [this](const char* name) { return folder / name; };
    OpenSSL({"genrsa", "-traditional", "-out", file("rsa.pem"), "2048"});
    OpenSSL({"rsa", "-in", file("rsa.pem"), "-pubout", "-out", file("rsa.pub")});
    // This and the next command wrap the same RSA key in two encrypted encodings, so a signature
    // made with either must equal the one made with the plain key.
    OpenSSL(
        {"rsa", "-in", file("rsa.pem"), "-traditional", "-aes256", "-passout", "pass:secret", "-out", file("rsa.enc")});
    OpenSSL({"pkcs8", "-topk8", "-in", file("rsa.pem"), "-v2", "aes-128-cbc", "-passout", "pass:p8 secret", "-out",
             file("rsa.p8")});
    // Exactly five bytes with no line break. A trailing newline would change the digest, and the
    // signature would no longer match one made over "hello".
    WriteFile(file("hello"), "hello");
    // This signature uses PKCS#1 v1.5 padding, which has no random part. The same key and data
    // therefore give the same bytes each time, which is what allows a byte for byte comparison.
    OpenSSL({"dgst", "-sha1", "-sign", file("rsa.pem"), "-out", file("hello.sig"), file("hello")});
    OpenSSL({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", file("ca.key"), "-out", file("ca.pem"),
             "-subj", "/CN=KZQ Test CA", "-days", "30"});
    OpenSSL({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", file("signer.key"), "-out", file("signer.csr"), "-subj",
             "/CN=KZQ Test Signer"});
    // Signed by the CA made above, so the signer's certificate chains to ca.pem when the tool
    // verifies with -CAfile.
    OpenSSL({"x509", "-req", "-in", file("signer.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"),
             "-CAcreateserial", "-out", file("signer.pem"), "-days", "30"});
    OpenSSL({"pkey", "-in", file("signer.key"), "-aes256", "-passout", "pass:signer", "-out", file("signer.enc")});
    privateKey = ReadFile(file("rsa.pem"));
    publicKey = ReadFile(file("rsa.pub"));
    encryptedKey = ReadFile(file("rsa.enc"));
    pkcs8EncryptedKey = ReadFile(file("rsa.p8"));
    signature = ReadFile(file("hello.sig"));
    caCertificate = ReadFile(file("ca.pem"));
    signerCertificate = ReadFile(file("signer.pem"));
    signerKey = ReadFile(file("signer.key"));
    encryptedSignerKey = ReadFile(file("signer.enc"));
  }
};

// The key material is shared by the whole suite because making RSA keys is slow, while the slots
// are bound anew for each test, as GoogleTest builds a fresh fixture every time. The material is
// only read through M(), which is valid between suite set-up and tear-down.
class Signing : public PluginTest {
 protected:
  static void SetUpTestSuite() {
    // This static function hides the base's one and GoogleTest calls only this one, so the base's
    // has to be called by hand.
    PluginTest::SetUpTestSuite();
    material_ = new Material();
  }
  static void TearDownTestSuite() {
    delete material_;
    material_ = nullptr;
  }
  static const Material& M() { return *material_; }

  Slot<REALstring(REALstring, REALstring, REALstring)> signData_ =
      Bound<REALstring(REALstring, REALstring, REALstring)>(
          "OpenSSLKZQ.SignData(data as string, key as string, Password as string = \"\") as string");
  Slot<bool(REALstring, REALstring, REALstring, REALstring)> verifyData =
      Bound<bool(REALstring, REALstring, REALstring, REALstring)>(
          "OpenSSLKZQ.VerifyData(data as string, Signature as string, Key as string, Password as string = \"\") as "
          "boolean");
  // The adjacent literals join into one key. The function type restates that declaration by hand,
  // the string array travelling as a REALobject, so both must change together.
  Slot<REALstring(int32_t, REALstring, REALstring, REALstring, REALstring, REALobject, bool)> pkcs7Sign =
      Bound<REALstring(int32_t, REALstring, REALstring, REALstring, REALstring, REALobject, bool)>(
          "OpenSSLKZQ.PKCS7Sign(flags as Integer, InputData as string, SignKey as string, PrivateKey as String, "
          "PrivateKeyPassword as string, intermediaCertsData() as string, OutputBinary as boolean) as string");

  // The temporary strings live until the end of the full expression, so the raw pointers from
  // get() stay valid for the whole call.
  Text Sign(const std::string& data, const std::string& key, const std::string& password = "") {
    return Take(signData_(Str(data).get(), Str(key).get(), Str(password, kUTF8).get()));
  }
  // Passes nil for the password, so the keys given here are unencrypted ones.
  bool Verify(const std::string& data, const std::string& signature, const std::string& key) {
    return verifyData(Str(data).get(), Str(signature).get(), Str(key).get(), nullptr);
  }

  static Material* material_;
};

Material* Signing::material_ = nullptr;

TEST_F(Signing, SignDataMatchesOpenSSLByteForByte) {
  Text signature = Sign("hello", M().privateKey);
  EXPECT_EQ(signature.bytes.size(), 256u);  // the modulus of a 2048-bit key
  EXPECT_EQ(signature.bytes, M().signature);
  EXPECT_EQ(signature.encoding, kBytes);
  // An encrypted key with its password signs the same.
  EXPECT_EQ(Sign("hello", M().encryptedKey, "secret").bytes, M().signature);
  EXPECT_EQ(Sign("hello", M().pkcs8EncryptedKey, "p8 secret").bytes, M().signature);
}

TEST_F(Signing, VerifyDataWithThePublicOrThePrivateKey) {
  EXPECT_TRUE(Verify("hello", M().signature, M().publicKey));
  // The second attempt reads the key as a private key.
  EXPECT_TRUE(Verify("hello", M().signature, M().privateKey));
  // Here the key does read as a private key on the second attempt, so a mismatch comes back as
  // false and not as an exception.
  EXPECT_FALSE(Verify("hellO", M().signature, M().privateKey));
  // With the public key a wrong signature fails twice: the second attempt
  // reads the public key as a private key, which it is not.
  ExpectRaised(Catch([&] { Verify("other data", M().signature, M().publicKey); }), "OpenSSLExceptionKZQ",
               "Failed to read RSA key.");
}

TEST_F(Signing, MissingInputsAndUnreadableKeys) {
  // Each row spoils one input and keeps the others good, so the message shows which check fired.
  // The calls are stored as functions because they must run later, inside Catch.
  const struct {
    std::function<void()> call;
    const char* className;
    const char* message;
  } cases[] = {
      {[&] { Sign("hello", ""); }, "OpenSSLExceptionKZQ", "No key provided!"},
      {[&] { Sign("", M().privateKey); }, "OpenSSLExceptionKZQ", "No data provided!"},
      {[&] { Sign("hello", "not a key"); }, "OpenSSLExceptionKZQ", "Failed to read private RSA key."},
      {[&] { Sign("hello", M().encryptedKey, "wrong"); }, "OpenSSLExceptionKZQ", "Failed to read private RSA key."},
      {[&] { Sign("hello", M().encryptedKey); }, "OpenSSLExceptionKZQ", "Failed to read private RSA key."},
      {[&] { Sign("hello", M().pkcs8EncryptedKey, "wrong"); }, "OpenSSLExceptionKZQ",
       "Failed to read private RSA key."},
      {[&] { Verify("hello", "", M().publicKey); }, "OpenSSLExceptionKZQ", "No signature provided."},
      {[&] { Verify("hello", M().signature, ""); }, "OpenSSLExceptionKZQ", "No key provided."},
      {[&] { Verify("", M().signature, M().publicKey); }, "OpenSSLExceptionKZQ", "No data provided."},
      {[&] { Verify("hello", M().signature, "not a key"); }, "OpenSSLExceptionKZQ", "Failed to read RSA key."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectRaised(Catch(c.call), c.className, c.message);
  }
  // The plug-in's exception class is a RuntimeException.
  const ClassInfo* cls = ObjectSpace::Get().FindClass("OpenSSLExceptionKZQ");
  // Fatal, because the next line dereferences cls.
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->IsA(ObjectSpace::Get().FindClass("RuntimeException")));
}

// A host String array of the texts (owned).
Object StringArray(const std::vector<std::string>& texts) {
  // NewArray is given the last index, not the count: two texts give 1, an empty list gives -1.
  Object array(NewArray(kArrayString, static_cast<int32_t>(texts.size()) - 1));
  for (size_t i = 0; i < texts.size(); ++i) {
    // Released at the end of each turn, so the array must hold the string by itself after
    // ArrayWrite.
    StringRef s(texts[i], kBytes);
    ArrayWrite(array.get(), static_cast<int32_t>(i), s.get());
  }
  return array;
}

TEST_F(Signing, PKCS7SignedDataReadsBack) {
  TempFolder out{"kzq-openssl"};
  Object chain = StringArray({M().caCertificate, "-----BEGIN CERTIFICATE-----\nnot a certificate\n"});
  Text der = Take(pkcs7Sign(0, Str("signed content").get(), Str(M().signerCertificate).get(),
                            Str(M().encryptedSignerKey).get(), Str("signer", kUTF8).get(), chain.get(), true));
  // Stops here on nil, as the tool would have nothing to read below.
  ASSERT_FALSE(der.nil);
  EXPECT_EQ(der.encoding, kBytes);
  WriteFile(out / "signed.der", der.bytes);
  const std::string certificates = OpenSSL({"pkcs7", "-inform", "DER", "-in", out / "signed.der", "-print_certs"});
  // The match depends on the tool printing spaces around the equals sign in a name.
  EXPECT_NE(certificates.find("subject=CN = KZQ Test Signer"), std::string::npos) << certificates;
  EXPECT_NE(certificates.find("subject=CN = KZQ Test CA"), std::string::npos) << certificates;
  // The intermediate that does not read is left out.
  size_t count = 0;
  // The END lines do not contain the searched text, so each certificate counts once. Two are
  // expected: the signer's and the CA's.
  for (size_t at = certificates.find("BEGIN CERTIFICATE"); at != std::string::npos;
       at = certificates.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u);
  // The content is carried and the signature checks out against the CA.
  WriteFile(out / "ca.pem", M().caCertificate);
  // The tool writes the verified content to standard output and its verdict to standard error, so
  // the output can be compared exactly.
  EXPECT_EQ(
      OpenSSL({"smime", "-verify", "-inform", "DER", "-in", out / "signed.der", "-CAfile", out / "ca.pem"}),
      "signed content");

  // S/MIME text, with the key unencrypted and no intermediates.
  Text smime = Take(pkcs7Sign(0, Str("signed content").get(), Str(M().signerCertificate).get(),
                              Str(M().signerKey).get(), nullptr, nullptr, false));
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(smime.bytes.rfind("MIME-Version: 1.0", 0), 0u) << smime.bytes.substr(0, 80);
  WriteFile(out / "signed.smime", smime.bytes);
  EXPECT_EQ(OpenSSL({"smime", "-verify", "-in", out / "signed.smime", "-CAfile", out / "ca.pem"}),
            "signed content");
}

TEST_F(Signing, PKCS7Failures) {
  ExpectRaised(Catch([&] {
                 pkcs7Sign(0, Str("data").get(), Str(M().signerCertificate).get(), Str(M().encryptedSignerKey).get(),
                           Str("wrong", kUTF8).get(), nullptr, true);
               }),
               "OpenSSLExceptionKZQ", "Failed to read private key.");
  // A certificate that does not read gives nil without an exception.
  Raised r = Catch([&] {
    // If the call raises, this expectation never runs, so the check on r below is needed as well.
    EXPECT_TRUE(Take(pkcs7Sign(0, Str("data").get(), Str("no certificate").get(), Str(M().signerKey).get(), nullptr,
                               nullptr, true))
                    .nil);
  });
  EXPECT_FALSE(r.raised) << r.message;
  // A key that does not match the certificate cannot sign.
  ExpectRaised(Catch([&] {
                 // This key is readable but belongs to the other key pair, so the failure comes
                 // from the signing step and not from reading the key.
                 pkcs7Sign(0, Str("data").get(), Str(M().signerCertificate).get(), Str(M().privateKey).get(), nullptr,
                           nullptr, true);
               }),
               "OpenSSLExceptionKZQ", "Failed to sign.");
}

}  // namespace
}  // namespace kzq::test
