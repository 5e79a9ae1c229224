// The OpenSSL plug-in's start: what it registers, in order, with its member
// counts and the curve constants, and OpenSSL's two modes (a built
// application with every name and error text loaded, and otherwise none).
// Each test loads the plug-in in a child process with the host it needs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildChecks.h"
#include "OpenSSLPluginHarness.h"

namespace kzq::test {
namespace {

struct ClassCounts {
  std::string name;
  size_t properties, methods, sharedMethods, constants;
  bool constructor, destructor;
  std::string superName;
};

// Registration order, with what each class registers. RC4KZQ, RC5KZQ and
// ECDHKZQ have destructor entries that wipe or release what they hold.
const std::vector<ClassCounts> kClasses = {
    {"ECKeyKZQ", 3, 6, 4, 0, true, true, ""},
    {"CipherKZQ", 10, 11, 100, 0, true, true, ""},
    {"DigestKZQ", 3, 7, 12, 0, true, true, ""},
    {"ECDHKZQ", 0, 4, 1, 58, false, true, ""},
    {"SHA512KZQ", 0, 4, 3, 0, true, false, ""},
    {"BlowfishKZQ", 0, 19, 2, 0, false, true, ""},
    {"RC4KZQ", 0, 4, 0, 0, false, true, ""},
    {"RC5KZQ", 0, 16, 0, 0, false, true, ""},
    {"SHA1KZQ", 0, 4, 4, 0, true, false, ""},
    {"SHA256KZQ", 0, 4, 4, 0, true, false, ""},
    {"MD5KZQ", 1, 3, 6, 0, true, false, ""},
    {"AESKZQ", 0, 21, 0, 0, false, true, ""},
    {"OpenSSLExceptionKZQ", 0, 0, 0, 0, false, false, "RuntimeException"},
};

size_t CountKind(const std::string& owner, MemberKind kind) {
  size_t n = 0;
  for (const auto& m : Host::Get().Members()) {
    if (m->owner == owner && m->kind == kind) ++n;
  }
  return n;
}

TEST(OpenSSLStartDeathTest, RegistersTheModuleThirteenClassesAndFourGlobals) {
  KZQ_EXPECT_IN_CHILD([] {
    LoadOpenSSLPlugin(true);
    const LibraryInfo& lib = Host::Get().Libraries().at(0);
    EXPECT_EQ(lib.recordVersion, 13);
    EXPECT_EQ(lib.modules, (std::vector<std::string>{"OpenSSLKZQ", "OpenSSLGlobalsKZQ"}));
    std::vector<std::string> names;
    for (const ClassCounts& c : kClasses) names.push_back(c.name);
    EXPECT_EQ(lib.classes, names);

    EXPECT_EQ(CountKind("OpenSSLKZQ", MemberKind::ModuleMethod), 4u);
    EXPECT_EQ(CountKind("OpenSSLGlobalsKZQ", MemberKind::ModuleMethod), 4u);
    for (const char* global :
         {"MD5HashKZQ(data as string) as string", "MD5HashHexKZQ(data as string) as string",
          "MD5HashKZQ(data as memoryblock) as string", "MD5HashHexKZQ(data as memoryblock) as string"}) {
      const kzq::Member* m = Host::Get().Find(std::string("OpenSSLGlobalsKZQ.") + global);
      ASSERT_NE(m, nullptr) << global;
      EXPECT_EQ(m->flags, 0x14) << global;
    }

    for (const ClassCounts& c : kClasses) {
      SCOPED_TRACE(c.name);
      const ClassInfo* cls = ObjectSpace::Get().FindClass(c.name);
      ASSERT_NE(cls, nullptr);
      size_t methods = 0, shared = 0;
      for (const MethodInfo& m : cls->methods) (m.shared ? shared : methods)++;
      EXPECT_EQ(cls->properties.size(), c.properties);
      EXPECT_EQ(methods, c.methods);
      EXPECT_EQ(shared, c.sharedMethods);
      EXPECT_EQ(cls->constants.size(), c.constants);
      EXPECT_EQ(Host::Get().Find(c.name + ".__init") != nullptr, c.constructor);
      EXPECT_EQ(Host::Get().Find(c.name + ".__exit") != nullptr, c.destructor);
      EXPECT_EQ(cls->superName, c.superName);
      EXPECT_EQ(cls->record[20], 4);
    }
    // Every method carries flags 4 but the private constructors.
    for (const auto& m : Host::Get().Members()) {
      const bool method =
          m->kind == MemberKind::Method || m->kind == MemberKind::SharedMethod || m->kind == MemberKind::ModuleMethod;
      if (!method || m->owner == "OpenSSLGlobalsKZQ") continue;
      const bool privateConstructor = m->key == "CipherKZQ.Constructor" || m->key == "DigestKZQ.Constructor";
      EXPECT_EQ(m->flags, privateConstructor ? 0x84 : 4) << m->key;
    }
    // The class the application binds for its password hashes.
    EXPECT_NE(Host::Get().Find("SHA512KZQ.Hash(data as string) as string"), nullptr);
  });
}

TEST(OpenSSLStartDeathTest, CurveConstantsAreDeclaredInDecimal) {
  KZQ_EXPECT_IN_CHILD([] {
    LoadOpenSSLPlugin(true);
    const ClassInfo* cls = ObjectSpace::Get().FindClass("ECDHKZQ");
    ASSERT_NE(cls, nullptr);
    ASSERT_EQ(cls->constants.size(), 58u);
    EXPECT_EQ(cls->constants.front(), "NID_X9_62_c2pnb163v1 = 684");
    EXPECT_EQ(cls->constants[16], "NID_X9_62_prime256v1 = 415");
    EXPECT_EQ(cls->constants[27], "NID_secp256k1 = 714");
    EXPECT_EQ(cls->constants.back(), "NID_wap_wsg_idm_ecid_wtls12 = 745");
    EXPECT_NE(Host::Get().Find("ECDHKZQ.NID_secp256k1 = 714"), nullptr);
    // The value words are cleared once the texts are made.
    const auto* records = reinterpret_cast<const intptr_t*>(cls->record[18]);
    for (size_t i = 0; i < 58; ++i) EXPECT_EQ(records[i * 5 + 2], 0) << i;
  });
}

// OpenSSL's texts for a PEM and an SSL error code.
const int32_t kPEMNoStartLine = 0x0480006C;
const int32_t kSSLVerifyFailed = 0x0A000086;

Text ErrorString(int32_t code) {
  return Take(Bind<REALstring(int32_t)>("OpenSSLKZQ.ErrorString(ErrorCode as integer) as string")(code));
}

TEST(OpenSSLStartDeathTest, BuiltApplicationFindsNamesAndErrorTexts) {
  KZQ_EXPECT_IN_CHILD([] {
    LoadOpenSSLPlugin(true);
    Text pem = ErrorString(kPEMNoStartLine);
    EXPECT_EQ(pem.bytes, "error:0480006C:PEM routines::no start line");
    EXPECT_EQ(pem.encoding, kUTF8);
    EXPECT_EQ(ErrorString(kSSLVerifyFailed).bytes, "error:0A000086:SSL routines::certificate verify failed");
    auto digestByName = Bind<REALobject(REALstring)>("DigestKZQ.DigestByName(name as string) as DigestKZQ");
    auto cipherByName = Bind<REALobject(REALstring)>("CipherKZQ.CipherByName(name as string) as CipherKZQ");
    for (const char* name : {"sha256", "SHA", "MDC2", "md4"})
      EXPECT_TRUE(Object(digestByName(Str(name).get()))) << name;
    for (const char* name :
         {"aes-128-cbc", "RC4", "bf-cbc", "RC5-CBC", "rc5_32_12_16_cbc", "IDEA-CBC", "des-ede3-cbc"}) {
      EXPECT_TRUE(Object(cipherByName(Str(name).get()))) << name;
    }
  });
}

// Enciphers or deciphers the whole text with a fixed 32-byte key and a zero iv.
std::string Crypt(REALobject cipher, bool encrypt, const std::string& text) {
  Object key = Block(std::string(32, 'k'));
  Bind<void(REALobject, REALobject, REALobject, bool)>(
      "CipherKZQ.CipherInit(key as memoryblock, IV as memoryblock, Encrypt as boolean)")(cipher, key.get(), nullptr,
                                                                                         encrypt);
  const std::string out = Take(Bind<REALstring(REALobject, REALstring)>(
                                   "CipherKZQ.ProcessString(data as String) as string")(cipher, Str(text).get()))
                              .bytes;
  return out + Take(Bind<REALstring(REALobject)>("CipherKZQ.FinalizeAsString as String")(cipher)).bytes;
}

// Outside a built application OpenSSL's names and error texts stay
// unloaded: lookups by name find nothing and error texts are numeric, while
// the named constructors work.
TEST(OpenSSLStartDeathTest, NotABuiltApplicationLoadsNoNamesOrTexts) {
  KZQ_EXPECT_IN_CHILD([] {
    LoadOpenSSLPlugin(false);
    auto digestByName = Bind<REALobject(REALstring)>("DigestKZQ.DigestByName(name as string) as DigestKZQ");
    auto cipherByName = Bind<REALobject(REALstring)>("CipherKZQ.CipherByName(name as string) as CipherKZQ");
    for (const char* name : {"sha256", "SHA256", "SHA", "MD5"})
      EXPECT_FALSE(Object(digestByName(Str(name).get()))) << name;
    for (const char* name : {"aes-128-cbc", "AES-256-CBC", "RC4", "RC5-CBC", "IDEA-CBC"}) {
      EXPECT_FALSE(Object(cipherByName(Str(name).get()))) << name;
    }
    EXPECT_EQ(ErrorString(kPEMNoStartLine).bytes, "error:0480006C:lib(9)::reason(108)");
    EXPECT_EQ(ErrorString(kSSLVerifyFailed).bytes, "error:0A000086:lib(20)::reason(134)");

    // Named constructors, also of the older algorithms and of those the
    // plug-in supplies, encipher and decipher.
    const struct {
      const char* constructor;
      size_t sealedLength;  // of 20 bytes, padded to whole blocks
    } ciphers[] = {{"aes_256_cbc", 32},      {"rc4", 20},      {"bf_cbc", 24},
                   {"rc5_32_12_16_cbc", 24}, {"idea_cbc", 24}, {"des_ede3_cbc", 24}};
    for (const auto& c : ciphers) {
      SCOPED_TRACE(c.constructor);
      Object cipher(Bind<REALobject()>(std::string("CipherKZQ.") + c.constructor + " as CipherKZQ")());
      ASSERT_TRUE(cipher);
      const std::string sealed = Crypt(cipher.get(), true, "twenty bytes of text");
      EXPECT_EQ(sealed.size(), c.sealedLength);
      EXPECT_EQ(Crypt(cipher.get(), false, sealed), "twenty bytes of text");
    }
    for (const char* constructor : {"SHA", "SHA256", "MDC2", "RipeMD160"}) {
      Object digest(Bind<REALobject()>(std::string("DigestKZQ.") + constructor + " as DigestKZQ")());
      EXPECT_TRUE(digest) << constructor;
    }
    Object sha0(Bind<REALobject()>("DigestKZQ.SHA as DigestKZQ")());
    Bind<void(REALobject, REALstring)>("DigestKZQ.Process(data as string)")(sha0.get(), Str("abc").get());
    EXPECT_EQ(Take(Bind<REALstring(REALobject)>("DigestKZQ.FinalText as String")(sha0.get())).bytes,
              "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
  });
}

}  // namespace
}  // namespace kzq::test
