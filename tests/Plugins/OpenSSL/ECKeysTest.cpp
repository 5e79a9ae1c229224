// ECKeyKZQ and ECDHKZQ through the loaded plug-in: keys on named curves,
// their encodings, ECDSA, the built-in curves, and key agreement with its
// error texts.
#include <gtest/gtest.h>
#include <openssl/ec.h>

#include <string>
#include <vector>

#include "Host/Dictionaries.h"
#include "Host/Variants.h"
#include "OpenSSLPluginHarness.h"

namespace kzq::test {
namespace {

// Checks elliptic curve keys and key agreement through slots bound to the plug-in's declarations.
// The first fixture makes a key on a curve, signs and verifies with it, and sends it through its
// public and private encodings to see that the reopened key is the same one. The second creates
// two parties, swaps their public keys as text and compares the secrets they derive. There the
// order matters: a party needs its constructor, then GenerateKeys, before DeriveSecret can work.
// Error texts are held in one place for all parties, so the checks read them right after the call
// that failed.
constexpr int32_t kPrime256v1 = 415, kSecp384r1 = 715, kUnknownCurve = 12345;

struct ECKeySlots {
  Slot<REALobject(int32_t)> byCurve =
      Bound<REALobject(int32_t)>("ECKeyKZQ.KeyByCurveName(CurveID as Integer) as ECKeyKZQ");
  Slot<REALobject(REALstring)> openPrivate =
      Bound<REALobject(REALstring)>("ECKeyKZQ.OpenPrivateKey(Data as String) as ECKeyKZQ");
  Slot<REALobject(REALstring, int32_t)> openPublic =
      Bound<REALobject(REALstring, int32_t)>("ECKeyKZQ.OpenPublicKey(Data as String, CurveID as Integer) as ECKeyKZQ");
  Slot<REALobject()> builtInCurves = Bound<REALobject()>("ECKeyKZQ.BuiltInCurves as Dictionary");
  Slot<int32_t(REALobject)> size = Bound<int32_t(REALobject)>("ECKeyKZQ.Size.Get");
  Slot<int32_t(REALobject)> flags = Bound<int32_t(REALobject)>("ECKeyKZQ.Flags.Get");
  Slot<void(REALobject, int32_t)> setFlags = Bound<void(REALobject, int32_t)>("ECKeyKZQ.Flags.Set");
  Slot<REALstring(REALobject)> description = Bound<REALstring(REALobject)>("ECKeyKZQ.Description.Get");
  Slot<REALstring(REALobject, REALstring)> sign =
      Bound<REALstring(REALobject, REALstring)>("ECKeyKZQ.Sign(Data as String) as String");
  Slot<bool(REALobject, REALstring, REALstring)> verify = Bound<bool(REALobject, REALstring, REALstring)>(
      "ECKeyKZQ.Verify(SignatureData as String, Data as String) as Boolean");
  Slot<REALstring(REALobject)> publicKey = Bound<REALstring(REALobject)>("ECKeyKZQ.PublicKey as String");
  Slot<REALstring(REALobject)> privateKey = Bound<REALstring(REALobject)>("ECKeyKZQ.PrivateKey as String");
  Slot<void(REALobject)> constructor = Bound<void(REALobject)>("ECKeyKZQ.Constructor");
  Slot<REALobject(REALobject)> copy = Bound<REALobject(REALobject)>("ECKeyKZQ.Copy as ECKeyKZQ");
};

class ECKeys : public PluginTest {
 protected:
  ECKeySlots k_;
  // 64 hexadecimal digits give 32 bytes, the length of a digest that fits a 256-bit curve.
  const std::string digest_ = FromHex("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
};

TEST_F(ECKeys, Prime256v1KeySignsAndVerifies) {
  Object key(k_.byCurve(kPrime256v1));
  ASSERT_TRUE(key);
  // The size is the longest DER signature: two integers of up to 33 bytes with 2 bytes of header
  // each make 70, and the sequence header adds 2.
  EXPECT_EQ(k_.size(key.get()), 72);
  Text point = Take(k_.publicKey(key.get()));
  // An uncompressed point is the marker byte 4 followed by two 32-byte coordinates, 65 bytes in
  // all.
  ASSERT_EQ(point.bytes.size(), 65u);
  EXPECT_EQ(point.bytes[0], '\x04');
  EXPECT_EQ(point.encoding, kBytes);
  Text signature = Take(k_.sign(key.get(), Str(digest_).get()));
  ASSERT_FALSE(signature.nil);
  // An upper bound, since DER drops leading zero bytes and the length varies from one signature to
  // the next.
  EXPECT_LE(signature.bytes.size(), 72u);
  EXPECT_TRUE(k_.verify(key.get(), Str(signature.bytes).get(), Str(digest_).get()));
  std::string other = digest_;
  // Flips the lowest bit of the first byte, 9F to 9E; a single changed bit must be enough to fail
  // the check.
  other[0] ^= 1;
  EXPECT_FALSE(k_.verify(key.get(), Str(signature.bytes).get(), Str(other).get()));
  // Data that can't be parsed as a signature gives false, the same answer as a signature that
  // doesn't match.
  EXPECT_FALSE(k_.verify(key.get(), Str("not a signature").get(), Str(digest_).get()));
  EXPECT_NE(Take(k_.description(key.get())).bytes.find("256 bit"), std::string::npos);
  EXPECT_FALSE(Object(k_.byCurve(kUnknownCurve)));
}

TEST_F(ECKeys, EncodedKeysOpenAgain) {
  Object key(k_.byCurve(kPrime256v1));
  const std::string point = Take(k_.publicKey(key.get())).bytes;
  const std::string signature = Take(k_.sign(key.get(), Str(digest_).get())).bytes;
  // The public point on its own curve verifies; on another curve it is no key.
  Object opened(k_.openPublic(Str(point).get(), kPrime256v1));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(k_.verify(opened.get(), Str(signature).get(), Str(digest_).get()));
  // A key opened from a point has no private half, so its private encoding is nil.
  EXPECT_TRUE(Take(k_.privateKey(opened.get())).nil);
  // An uncompressed point on the 384-bit curve takes 97 bytes, so these 65 can't be one.
  EXPECT_FALSE(Object(k_.openPublic(Str(point).get(), kSecp384r1)));
  EXPECT_FALSE(Object(k_.openPublic(Str(point).get(), kUnknownCurve)));
  EXPECT_FALSE(Object(k_.openPublic(nullptr, kPrime256v1)));
  // The private key in DER carries the public point too.
  const std::string der = Take(k_.privateKey(key.get())).bytes;
  Object restored(k_.openPrivate(Str(der).get()));
  ASSERT_TRUE(restored);
  EXPECT_EQ(Take(k_.publicKey(restored.get())).bytes, point);
  // Signing and verifying with the restored key shows that the private half came back as well as
  // the point.
  EXPECT_TRUE(k_.verify(restored.get(), Str(Take(k_.sign(restored.get(), Str(digest_).get())).bytes).get(),
                        Str(digest_).get()));
  EXPECT_FALSE(Object(k_.openPrivate(Str("not DER").get())));
  Object copy(k_.copy(key.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(Take(k_.publicKey(copy.get())).bytes, point);
}

TEST_F(ECKeys, EmptyKeyAndFlags) {
  Object empty(ObjectSpace::Get().NewInstance("ECKeyKZQ"));
  ASSERT_TRUE(empty);
  // An instance without a key answers with zero, false or nil in each member tried here.
  EXPECT_EQ(k_.size(empty.get()), 0);
  EXPECT_TRUE(Take(k_.sign(empty.get(), Str(digest_).get())).nil);
  EXPECT_FALSE(k_.verify(empty.get(), Str("sig").get(), Str(digest_).get()));
  EXPECT_TRUE(Take(k_.publicKey(empty.get())).nil);
  EXPECT_TRUE(Take(k_.privateKey(empty.get())).nil);
  EXPECT_TRUE(Take(k_.description(empty.get())).nil);
  // Flags are added, never removed.
  k_.setFlags(empty.get(), 1);
  k_.setFlags(empty.get(), 2);
  // 1 and 2 combine to 3; a setter that replaced the value would read back 2.
  EXPECT_EQ(k_.flags(empty.get()), 3);
  // Called as a method, the constructor gives the instance a new empty key.
  Object key(k_.byCurve(kPrime256v1));
  k_.constructor(key.get());
  // The point from the curve is gone, so the constructor replaced the key instead of keeping it.
  EXPECT_TRUE(Take(k_.publicKey(key.get())).nil);
  EXPECT_EQ(k_.flags(key.get()), 0);
}

TEST_F(ECKeys, BuiltInCurvesLeaveOutTheOakleyCurves) {
  // With no buffer the function returns the number of curves, which sizes the vector that the next
  // call fills.
  std::vector<EC_builtin_curve> curves(EC_get_builtin_curves(nullptr, 0));
  EC_get_builtin_curves(curves.data(), curves.size());
  size_t expected = 0;
  for (const EC_builtin_curve& c : curves) expected += c.nid != 749 && c.nid != 750 ? 1 : 0;
  // Keeps the comparison from passing on a nearly empty list from the library.
  ASSERT_GT(expected, 60u);
  Object dictionary(k_.builtInCurves());
  ASSERT_TRUE(dictionary);
  EXPECT_EQ(static_cast<size_t>(DictionaryCount(dictionary.get())), expected);
  // The dictionary is keyed by the curve number as a 32-bit integer variant, so the lookup key is
  // built the same way.
  Object key(Int32ToVariant(kPrime256v1));
  Object value(DictionaryLookup(dictionary.get(), key.get()));
  ASSERT_TRUE(value);
  Text comment = Take(VariantString(value.get()));
  EXPECT_EQ(comment.bytes, "X9.62/SECG curve over a 256 bit prime field");
  EXPECT_EQ(comment.encoding, kASCII);
  for (int32_t oakley : {749, 750}) {
    Object k(Int32ToVariant(oakley));
    EXPECT_FALSE(Object(DictionaryLookup(dictionary.get(), k.get()))) << oakley;
  }
}

// --- Key agreement ------------------------------------------------------------------

struct ECDHSlots {
  Slot<void(REALobject, int32_t)> constructor =
      Bound<void(REALobject, int32_t)>("ECDHKZQ.Constructor(CurveID as integer)");
  Slot<void(REALobject)> close = Bound<void(REALobject)>("ECDHKZQ.Close");
  Slot<REALstring(REALobject)> generateKeys = Bound<REALstring(REALobject)>("ECDHKZQ.GenerateKeys as string");
  Slot<REALstring(REALobject, REALstring)> deriveSecret =
      Bound<REALstring(REALobject, REALstring)>("ECDHKZQ.DeriveSecret(PeerPublicKey as string) as string");
  Slot<REALstring()> lastError = Bound<REALstring()>("ECDHKZQ.LastError as string");

  // The curve constructor is called explicitly on a new instance. An unknown curve isn't noticed
  // here: its error appears at GenerateKeys.
  Object Party(int32_t curve) {
    Object o(ObjectSpace::Get().NewInstance("ECDHKZQ"));
    constructor(o.get(), curve);
    return o;
  }
  std::string LastError() { return Take(lastError()).bytes; }
};

class ECDH : public PluginTest {
 protected:
  ECDHSlots e_;
};

TEST_F(ECDH, TwoPartiesDeriveTheSameSecret) {
  Object alice = e_.Party(kPrime256v1), bob = e_.Party(kPrime256v1);
  Text alicePublic = Take(e_.generateKeys(alice.get()));
  Text bobPublic = Take(e_.generateKeys(bob.get()));
  // Searching backwards from position 0 can match there alone, so this tests that the text begins
  // with the PEM header.
  EXPECT_EQ(alicePublic.bytes.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u) << alicePublic.bytes;
  EXPECT_EQ(alicePublic.encoding, kASCII);
  EXPECT_NE(alicePublic.bytes, bobPublic.bytes);
  Text aliceSecret = Take(e_.deriveSecret(alice.get(), Str(bobPublic.bytes).get()));
  Text bobSecret = Take(e_.deriveSecret(bob.get(), Str(alicePublic.bytes).get()));
  // The secret is one coordinate of the shared point, 32 bytes on a 256-bit curve.
  EXPECT_EQ(aliceSecret.bytes.size(), 32u);
  EXPECT_EQ(aliceSecret.bytes, bobSecret.bytes);
  EXPECT_TRUE(Take(e_.lastError()).nil);
  // A new generation starts a new agreement.
  Text again = Take(e_.generateKeys(alice.get()));
  EXPECT_NE(again.bytes, alicePublic.bytes);
  // Bob's key is unchanged, so the different secret comes from Alice's new private key.
  EXPECT_NE(Take(e_.deriveSecret(alice.get(), Str(bobPublic.bytes).get())).bytes, aliceSecret.bytes);
  e_.close(alice.get());
  // Closing an instance that is already closed must be accepted.
  e_.close(alice.get());
}

// Failures leave the Part's texts for LastError, shared by all instances, and
// give nil; the next member clears it.
TEST_F(ECDH, ErrorTexts) {
  Object unknown = e_.Party(kUnknownCurve);
  EXPECT_TRUE(Take(e_.generateKeys(unknown.get())).nil);
  EXPECT_EQ(e_.LastError(), "Likely unknown elliptical curve ID specified.");
  // Read twice on purpose: reading the text doesn't clear it.
  EXPECT_EQ(e_.LastError(), "Likely unknown elliptical curve ID specified.");

  Object early = e_.Party(kPrime256v1);
  // Without generated keys the call fails before the peer text matters, which is why the error
  // speaks of the context and not of the peer key.
  EXPECT_TRUE(Take(e_.deriveSecret(early.get(), Str("peer").get())).nil);
  EXPECT_EQ(e_.LastError(), "Could not create the context for the shared secret derivation");

  Object party = e_.Party(kPrime256v1), other = e_.Party(kSecp384r1);
  ASSERT_FALSE(Take(e_.generateKeys(party.get())).nil);
  // The error left by another instance is gone, because a successful GenerateKeys on this one
  // cleared the shared text.
  EXPECT_TRUE(Take(e_.lastError()).nil);
  EXPECT_TRUE(Take(e_.deriveSecret(party.get(), Str("not a PEM key").get())).nil);
  EXPECT_EQ(e_.LastError(), "Could not set the peer key into derivation context");
  // This call succeeds and clears the text, so the same message below must come from the new
  // failure. The peer key is valid PEM this time, but lies on another curve.
  Text otherPublic = Take(e_.generateKeys(other.get()));
  EXPECT_TRUE(Take(e_.deriveSecret(party.get(), Str(otherPublic.bytes).get())).nil);
  EXPECT_EQ(e_.LastError(), "Could not set the peer key into derivation context");

  // After Close the instance holds nothing to work with.
  e_.close(party.get());
  EXPECT_TRUE(Take(e_.lastError()).nil);
  EXPECT_TRUE(Take(e_.generateKeys(party.get())).nil);
  // The curve was known, so a closed instance gets a different text from the one for an unknown
  // curve.
  EXPECT_EQ(e_.LastError(), "Could not create EC_DHE contexts.");
  EXPECT_TRUE(Take(e_.deriveSecret(party.get(), Str(otherPublic.bytes).get())).nil);
  EXPECT_EQ(e_.LastError(), "Could not create the context for the shared secret derivation");
  // A constructor called again starts afresh.
  e_.constructor(party.get(), kPrime256v1);
  // GenerateKeys works again on the closed instance once its constructor has given it a curve.
  EXPECT_FALSE(Take(e_.generateKeys(party.get())).nil);
}

}  // namespace
}  // namespace kzq::test
