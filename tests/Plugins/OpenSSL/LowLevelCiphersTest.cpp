// RC4KZQ, RC5KZQ, AESKZQ and BlowfishKZQ through the loaded plug-in:
// published vectors in every mode, chaining state carried between calls, and
// the family's errors for keys, blocks, offsets, lengths and positions that
// do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpenSSLPluginHarness.h"

namespace kzq::test {
namespace {

using MB = REALobject;

// The tests share this fixture. New wraps the raw instance in an Object at once, so a test hands
// get() to the bound slots and keeps no bare pointer of its own.
class LowLevel : public PluginTest {
 protected:
  static Object New(const char* className) { return Object(ObjectSpace::Get().NewInstance(className)); }
};

// Builds the text a range error must carry. RangeMessage("num", "OFB64", true, 0, 7, 8) gives
// "Parameter num to method OFB64 is too big. Range is 0 to 7, but value is 8." The caller passes
// big itself rather than having it worked out from value, so each test states which limit it
// expects to be broken.
std::string RangeMessage(const std::string& parameter, const std::string& method, bool big, int64_t low, int64_t high,
                         int64_t value) {
  return "Parameter " + parameter + " to method " + method + " is too " + (big ? "big" : "small") + ". Range is " +
         std::to_string(low) + " to " + std::to_string(high) + ", but value is " + std::to_string(value) + ".";
}

// The class's data block inside an instance.
std::string InstanceBytes(REALobject o, const char* className) {
  // The length is passed to the string explicitly, so zero bytes in the data are kept. The result
  // is a copy, which lets a test compare the data before and after a call that changes it.
  const ClassInfo* cls = ObjectSpace::Get().FindClass(className);
  return std::string(reinterpret_cast<const char*>(cls->Data(o)), static_cast<size_t>(cls->declaredDataSize));
}

// Key schedules are wiped when the object goes.
TEST_F(LowLevel, DestructorsWipeTheSchedules) {
  // The SetKey signatures differ from class to class, in the rounds of RC5 and the boolean of AES,
  // so each name needs its own branch below. A class added to this list without one would reach
  // the checks unkeyed.
  for (const char* className : {"RC4KZQ", "RC5KZQ", "AESKZQ", "BlowfishKZQ"}) {
    SCOPED_TRACE(className);
    Object o = New(className);
    const std::string c(className);
    if (c == "RC4KZQ") Bound<void(MB, REALstring)>("RC4KZQ.SetKey(key as string)")(o.get(), Str("secret").get());
    if (c == "RC5KZQ") {
      Bound<void(MB, REALstring, int32_t)>("RC5KZQ.SetKey(key as string, rounds as integer)")(o.get(),
                                                                                              Str("secret").get(), 12);
    }
    if (c == "AESKZQ")
      Bound<bool(MB, REALstring)>("AESKZQ.SetKey(key as string) as boolean")(o.get(), Str("secret").get());
    if (c == "BlowfishKZQ")
      Bound<void(MB, REALstring)>("BlowfishKZQ.SetKey(key as string)")(o.get(), Str("secret").get());
    const std::string keyed = InstanceBytes(o.get(), className);
    // This keeps the last check meaningful: if the data were all zeros already, comparing it with
    // zeros after the destructor would prove nothing.
    EXPECT_NE(keyed, std::string(keyed.size(), '\0'));
    // The destructor is called through its slot while o still holds the instance, so the data
    // block can be read again afterwards. Waiting for o to go out of scope would leave nothing to
    // look at.
    Bound<void(MB)>(c + ".__exit")(o.get());
    EXPECT_EQ(InstanceBytes(o.get(), className), std::string(keyed.size(), '\0'));
  }
}

// --- RC4 ---------------------------------------------------------------------------

TEST_F(LowLevel, RC4Vectors) {
  // Slots are found by their full declaration, and the parameter types in that text tell overloads
  // of one name apart. The C++ signature in the template argument has to be kept in step with the
  // text by hand.
  auto setKey = Bound<void(MB, REALstring)>("RC4KZQ.SetKey(key as string)");
  auto setKeyBlock = Bound<void(MB, MB)>("RC4KZQ.SetKey(key as memoryblock)");
  auto crypt = Bound<REALstring(MB, REALstring)>("RC4KZQ.Crypt(data as string) as string");
  auto cryptBlock = Bound<MB(MB, MB)>("RC4KZQ.Crypt(data as memoryblock) as memoryblock");
  // Keys and plain texts are ordinary characters and ciphers are upper-case hex, two digits a
  // byte: the 9 characters of "Plaintext" match 18 digits.
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {{"Key", "Plaintext", "BBF316E8D940AF0AD3"},
                 {"Wiki", "pedia", "1021BF0420"},
                 {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    // RC4's state moves on with each byte it enciphers, so each vector needs a newly keyed object.
    // One left over from the previous vector would start in the middle of its key stream.
    Object rc4 = New("RC4KZQ");
    setKey(rc4.get(), Str(v.key).get());
    Text sealed = Take(crypt(rc4.get(), Str(v.plain).get()));
    EXPECT_EQ(sealed.hex(), v.cipher);
    EXPECT_EQ(sealed.encoding, kBytes);
    // The key stream goes on from call to call.
    Object split = New("RC4KZQ");
    Object key = Block(v.key);
    // Keying the second object through the memoryblock overload also checks that both overloads
    // set up the same state.
    setKeyBlock(split.get(), key.get());
    const std::string plain = v.plain;
    // The cut falls after 3 bytes: "Plaintext" becomes "Pla" and "intext", giving 6 and then 12
    // hex digits. The joined text matches the vector only if the second call starts at the fourth
    // key stream byte.
    Object head = Block(plain.substr(0, 3)), tail = Block(plain.substr(3));
    const std::string first = TakeBlock(cryptBlock(split.get(), head.get())).hex();
    EXPECT_EQ(first + TakeBlock(cryptBlock(split.get(), tail.get())).hex(), v.cipher);
  }
  Object rc4 = New("RC4KZQ");
  setKey(rc4.get(), Str("Key").get());
  // Equal plain texts under one key must come out different, because the second call uses later
  // key stream bytes. It makes no difference which of the two arguments the compiler evaluates
  // first.
  EXPECT_NE(Take(crypt(rc4.get(), Str("again").get())).bytes, Take(crypt(rc4.get(), Str("again").get())).bytes);
  // Missing data is not an error for Crypt: a nil string, a nil block and an empty block each give
  // nil.
  EXPECT_TRUE(Take(crypt(rc4.get(), nullptr)).nil);
  EXPECT_TRUE(TakeBlock(cryptBlock(rc4.get(), nullptr)).nil);
  Object empty = Block("");
  EXPECT_TRUE(TakeBlock(cryptBlock(rc4.get(), empty.get())).nil);
}

// RC4's key set-up reads a first key byte even when there is none.
TEST_F(LowLevel, RC4EmptyKeyIsRefused) {
  Object rc4 = New("RC4KZQ");
  // One message serves both overloads: a nil string and an empty block each count as a key of
  // length 0, below the minimum of 1. The upper limit is the largest 32-bit integer.
  const std::string message = RangeMessage("key", "SetKey", false, 1, 2147483647, 0);
  ExpectRaised(Catch([&] { Bound<void(MB, REALstring)>("RC4KZQ.SetKey(key as string)")(rc4.get(), nullptr); }),
               "OutOfBoundsException", message);
  Object empty = Block("");
  ExpectRaised(Catch([&] { Bound<void(MB, MB)>("RC4KZQ.SetKey(key as memoryblock)")(rc4.get(), empty.get()); }),
               "OutOfBoundsException", message);
}

// --- RC5 ---------------------------------------------------------------------------

struct RC5Slots {
  // The slots are bound by default member initialisers, so each test that declares an RC5Slots
  // looks them up in its own body, after the fixture has been set up. Names ending in MB are the
  // overloads that take and return memoryblocks.
  Slot<void(MB, REALstring, int32_t)> setKey =
      Bound<void(MB, REALstring, int32_t)>("RC5KZQ.SetKey(key as string, rounds as integer)");
  Slot<void(MB, MB, int32_t)> setKeyBlock =
      Bound<void(MB, MB, int32_t)>("RC5KZQ.SetKey(key as memoryblock, rounds as integer)");
  Slot<REALstring(MB, REALstring)> encryptBlock =
      Bound<REALstring(MB, REALstring)>("RC5KZQ.EncryptBlock(data as string) as string");
  Slot<REALstring(MB, REALstring)> decryptBlock =
      Bound<REALstring(MB, REALstring)>("RC5KZQ.DecryptBlock(data as string) as string");
  Slot<MB(MB, MB)> encryptBlockMB = Bound<MB(MB, MB)>("RC5KZQ.EncryptBlock(data as memoryblock) as memoryblock");
  // The CBC members take the iv as a plain object rather than by reference, and have no position
  // to report, as CBC works on whole blocks.
  Slot<REALstring(MB, REALstring, MB)> encryptCBC =
      Bound<REALstring(MB, REALstring, MB)>("RC5KZQ.EncryptCBC(data as string, iv as memoryblock) as string");
  Slot<REALstring(MB, REALstring, MB)> decryptCBC =
      Bound<REALstring(MB, REALstring, MB)>("RC5KZQ.DecryptCBC(data as string, iv as memoryblock) as string");
  Slot<MB(MB, MB, MB)> encryptCBCMB =
      Bound<MB(MB, MB, MB)>("RC5KZQ.EncryptCBC(data as memoryblock, iv as memoryblock) as memoryblock");
  Slot<MB(MB, MB, MB)> decryptCBCMB =
      Bound<MB(MB, MB, MB)>("RC5KZQ.DecryptCBC(data as memoryblock, iv as memoryblock) as memoryblock");
  // The byref num arrives as a pointer. It is read as the position within the 8-byte block on
  // entry and holds the new position on return, so it must point to a variable set before the
  // call.
  Slot<REALstring(MB, REALstring, MB, int32_t*)> encryptCFB = Bound<REALstring(MB, REALstring, MB, int32_t*)>(
      "RC5KZQ.EncryptCFB64(data as string, iv as memoryblock, byref num as integer) as string");
  Slot<REALstring(MB, REALstring, MB, int32_t*)> decryptCFB = Bound<REALstring(MB, REALstring, MB, int32_t*)>(
      "RC5KZQ.DecryptCFB64(data as string, iv as memoryblock, byref num as integer) as string");
  Slot<MB(MB, MB, MB, int32_t*)> decryptCFBMB = Bound<MB(MB, MB, MB, int32_t*)>(
      "RC5KZQ.DecryptCFB64(data as memoryblock, iv as memoryblock, byref num as integer) as memoryblock");
  Slot<REALstring(MB, REALstring, MB, int32_t*)> ofb = Bound<REALstring(MB, REALstring, MB, int32_t*)>(
      "RC5KZQ.OFB64(data as string, iv as memoryblock, byref num as integer) as string");
  Slot<MB(MB, MB, MB, int32_t*)> ofbMB = Bound<MB(MB, MB, MB, int32_t*)>(
      "RC5KZQ.OFB64(data as memoryblock, iv as memoryblock, byref num as integer) as memoryblock");
};

// RFC 2040's RC5-CBC vectors for 8, 12 and 16 rounds, one block each.
TEST_F(LowLevel, RC5RFC2040Vectors) {
  RC5Slots s;
  // All columns but rounds are hex. The keys are 1, 4 and 8 bytes long, while each iv and plain
  // text is exactly one 8-byte block, so no padding comes into play.
  const struct {
    int32_t rounds;
    const char* key;
    const char* iv;
    const char* plain;
    const char* cipher;
  } vectors[] = {
      {8, "00", "0102030405060708", "1020304050607080", "9646FB77638F9CA8"},
      {12, "00", "0102030405060708", "1020304050607080", "B2B3209DB6594DA4"},
      {16, "00", "0102030405060708", "1020304050607080", "545F7F32A5FC3836"},
      {8, "01020304", "0000000000000000", "FFFFFFFFFFFFFFFF", "8285E7C1B5BC7402"},
      {12, "01020304", "0000000000000000", "FFFFFFFFFFFFFFFF", "FC586F92F7080934"},
      {16, "01020304", "0000000000000000", "FFFFFFFFFFFFFFFF", "CF270EF9717FF7C4"},
      {12, "0102030405060708", "0000000000000000", "FFFFFFFFFFFFFFFF", "E493F1C1BB4D6E8C"},
      {8, "0102030405060708", "0102030405060708", "1020304050607080", "5C4C041E0F217AC3"},
      {16, "0102030405060708", "0102030405060708", "1020304050607080", "5BA0CA6BBE7F5FAD"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(std::string(v.key) + " rounds " + std::to_string(v.rounds));
    Object rc5 = New("RC5KZQ");
    // The temporary made by Str lives to the end of the full expression, which covers the call
    // that uses its pointer. The iv is a named object because several later calls need it.
    s.setKey(rc5.get(), Str(FromHex(v.key)).get(), v.rounds);
    Object iv = Block(FromHex(v.iv));
    // CBC enciphers the exclusive-or of the plain text and the iv. In the first vector
    // 1020304050607080 with 0102030405060708 gives 1122334455667788, and that is what RC5 turns
    // into the listed cipher.
    Text sealed = Take(s.encryptCBC(rc5.get(), Str(FromHex(v.plain)).get(), iv.get()));
    EXPECT_EQ(sealed.hex(), v.cipher);
    EXPECT_EQ(BlockBytes(iv.get()), FromHex(v.iv));  // the caller's iv is left as it is
    // One iv object can serve all four CBC calls because RC5 does not write the new chaining value
    // back. The AES and Blowfish members do, so their tests make a fresh iv for each direction.
    EXPECT_EQ(Take(s.decryptCBC(rc5.get(), Str(sealed.bytes).get(), iv.get())).hex(), v.plain);
    Object data = Block(FromHex(v.plain));
    // The memoryblock overloads must give the same bytes as the string ones, and must open their
    // own output again.
    Text sealedBlock = TakeBlock(s.encryptCBCMB(rc5.get(), data.get(), iv.get()));
    EXPECT_EQ(sealedBlock.hex(), v.cipher);
    Object sealedData = Block(sealedBlock.bytes);
    EXPECT_EQ(TakeBlock(s.decryptCBCMB(rc5.get(), sealedData.get(), iv.get())).hex(), v.plain);
  }
}

TEST_F(LowLevel, RC5RoundsAndBlocks) {
  RC5Slots s;
  // The RC5-32/12/16 block of the algorithm's paper: the zero key and block.
  Object paper = New("RC5KZQ");
  // RC5-32/12/16 means 32-bit words, 12 rounds and a 16-byte key, hence sixteen zero bytes here
  // and 12 in the call below.
  Object zeroKey = Block(std::string(16, '\0'));
  s.setKeyBlock(paper.get(), zeroKey.get(), 12);
  EXPECT_EQ(Take(s.encryptBlock(paper.get(), Str(std::string(8, '\0')).get())).hex(), "21A5DBEE154B8F6D");
  // Nil data is enciphered as a zero block instead of giving nil. The feedback modes behave
  // differently: OFB64 returns nil for a nil string.
  EXPECT_EQ(Take(s.encryptBlock(paper.get(), nullptr)).hex(), "21A5DBEE154B8F6D");  // eight zero bytes
  EXPECT_EQ(TakeBlock(s.encryptBlockMB(paper.get(), nullptr)).hex(), "21A5DBEE154B8F6D");
  EXPECT_EQ(Take(s.decryptBlock(paper.get(), Str(FromHex("21A5DBEE154B8F6D")).get())).hex(), "0000000000000000");
  // A short block is completed with zeros; only the first 8 bytes count.
  EXPECT_EQ(Take(s.encryptBlock(paper.get(), Str(std::string(3, '\0')).get())).hex(), "21A5DBEE154B8F6D");
  // Twelve bytes go in and one 8-byte block comes out, the same as without "more", so a caller
  // with longer data has to cut it into blocks itself.
  EXPECT_EQ(Take(s.encryptBlock(paper.get(), Str(std::string(8, '\0') + "more").get())).hex(), "21A5DBEE154B8F6D");

  // Rounds other than 8, 12 and 16 are 16.
  Object ten = New("RC5KZQ"), sixteen = New("RC5KZQ");
  // Both objects get the same key, so equal output can come only from equal round counts: the 10
  // asked for here has to behave as the 16 of the next line.
  s.setKey(ten.get(), Str("key").get(), 10);
  s.setKey(sixteen.get(), Str("key").get(), 16);
  EXPECT_EQ(Take(s.encryptBlock(ten.get(), Str("12345678").get())).bytes,
            Take(s.encryptBlock(sixteen.get(), Str("12345678").get())).bytes);
  // Keys of up to 255 bytes.
  s.setKey(ten.get(), Str(std::string(255, 'k')).get(), 12);
  // The call just above sets a key of exactly 255 bytes and must succeed, so the two lines
  // together pin the limit from both sides. The reported range starts at 0, where RC4's starts at
  // 1.
  ExpectRaised(Catch([&] { s.setKey(ten.get(), Str(std::string(256, 'k')).get(), 12); }), "OutOfBoundsException",
               RangeMessage("key", "SetKey", true, 0, 255, 256));
}

TEST_F(LowLevel, RC5StreamModesCarryNum) {
  RC5Slots s;
  Object rc5 = New("RC5KZQ");
  s.setKey(rc5.get(), Str("stream key").get(), 12);
  Object iv = Block("initvect");
  // The text is 36 bytes, deliberately not a multiple of 8: four whole blocks and 4 bytes over, so
  // num must end at 4.
  const std::string message = "RC5 in sixty-four bit feedback modes";
  for (bool ofb : {false, true}) {
    SCOPED_TRACE(ofb ? "OFB64" : "CFB64");
    // Enciphers in whichever mode the loop has chosen. The position goes in by pointer so that the
    // checks outside can read what the member left there.
    auto run = [&](const std::string& data, int32_t* num) {
      return Take(ofb ? s.ofb(rc5.get(), Str(data).get(), iv.get(), num)
                      : s.encryptCFB(rc5.get(), Str(data).get(), iv.get(), num))
          .bytes;
    };
    int32_t num = 0;
    const std::string whole = run(message, &num);
    EXPECT_EQ(num, static_cast<int32_t>(message.size() % 8));
    // Feedback modes do not pad, so the output is as long as the input.
    EXPECT_EQ(whole.size(), message.size());
    // The iv block is the caller's to keep: each call starts from it.
    num = 0;
    // A stream's first bytes do not depend on how much data follows, so enciphering 5 bytes alone
    // must give the first 5 bytes of the whole. It also shows that the earlier call left no
    // chaining state in the object.
    EXPECT_EQ(run(message.substr(0, 5), &num), whole.substr(0, 5));
    EXPECT_EQ(num, 5);
    EXPECT_EQ(BlockBytes(iv.get()), "initvect");
    num = 0;
    // OFB only adds a key stream, so the same member both enciphers and deciphers. CFB feeds the
    // cipher text back and needs its own deciphering member. The position has to be 0 again, since
    // the 5-byte call left it at 5.
    const std::string back =
        ofb ? run(whole, &num) : Take(s.decryptCFB(rc5.get(), Str(whole).get(), iv.get(), &num)).bytes;
    EXPECT_EQ(back, message);
    // A position outside the block is refused.
    num = 8;
    // 8 is the first value past the end of the block, and -1 below is the first before its start.
    // The CFB message names EncryptCFB64 because run uses only the enciphering member.
    ExpectRaised(Catch([&] { run(message, &num); }), "OutOfBoundsException",
                 RangeMessage("num", ofb ? "OFB64" : "EncryptCFB64", true, 0, 7, 8));
    num = -1;
    ExpectRaised(Catch([&] { run(message, &num); }), "OutOfBoundsException",
                 RangeMessage("num", ofb ? "OFB64" : "EncryptCFB64", false, 0, 7, -1));
  }
  int32_t num = 0;
  Object data = Block(message);
  // Each of the calls from here that must match or undo another starts with num at 0. Without the
  // resets the second would begin at position 4, where 36 bytes leave it, and the bytes would
  // differ.
  Text viaBlock = TakeBlock(s.ofbMB(rc5.get(), data.get(), iv.get(), &num));
  num = 0;
  EXPECT_EQ(viaBlock.bytes, Take(s.ofb(rc5.get(), Str(message).get(), iv.get(), &num)).bytes);
  num = 0;
  Object sealed = Block(Take(s.encryptCFB(rc5.get(), Str(message).get(), iv.get(), &num)).bytes);
  num = 0;
  EXPECT_EQ(TakeBlock(s.decryptCFBMB(rc5.get(), sealed.get(), iv.get(), &num)).bytes, message);
  // Nil data gives nil here, with num left wherever the previous call put it.
  EXPECT_TRUE(Take(s.ofb(rc5.get(), nullptr, iv.get(), &num)).nil);
}

// --- AES ---------------------------------------------------------------------------

const std::string kFIPSBlock = FromHex("00112233445566778899AABBCCDDEEFF");
// The key, iv and plain text are raw bytes, ready to be passed in. The expected ciphers below stay
// as hex and are compared with ToHex output, or turned into bytes where they serve as input.
const std::string kKey128 = FromHex("2B7E151628AED2A6ABF7158809CF4F3C");
const std::string kIV = FromHex("000102030405060708090A0B0C0D0E0F");
const std::string kPlain = FromHex(
    "6BC1BEE22E409F96E93D7E117393172AAE2D8A571E03AC9C9EB76FAC45AF8E5130C81C46A35CE411E5FBC1191A0A52EFF69F2445DF4F9B17AD"
    "2B417BE66C3710");
// Four 16-byte blocks, 128 hex digits. The second half can come out right in two calls only if the
// iv left by the first call is the second cipher block.
const std::string kCBC =
    "7649ABAC8119B246CEE98E9B12E9197D5086CB9B507219EE95DB113A917678B273BED6B8E3C1743B7116E69E222295163FF1CAA1681FAC091"
    "20ECA307586E1A7";
const std::string kCFB128 =
    "3B3FD92EB72DAD20333449F8E83CFB4AC8A64537A0B3A93FCDE3CDAD9F1CE58B26751F67A3CBB140B1808CF187A4F4DFC04B05357C5D1C0EE"
    "AC4C66F9FF7F2E6";
// The first 32 digits equal those of kCFB128, because both modes start by combining the plain text
// with the enciphered iv. They part from the second block on, so a check of one block alone could
// not tell the modes apart.
const std::string kOFB =
    "3B3FD92EB72DAD20333449F8E83CFB4A7789508D16918F03F53C52DAC54ED8259740051E9C5FECF64344F7A82260EDCC304C6528F659C7786"
    "6A510D9C1D6AE5E";

struct AESSlots {
  // The block overload takes the key size in bits as a separate argument, while the string
  // overload goes by the length of the string.
  Slot<bool(MB, MB, int32_t)> setKeyBlock =
      Bound<bool(MB, MB, int32_t)>("AESKZQ.SetKey(key as memoryblock, bits as integer) as boolean");
  Slot<bool(MB, REALstring)> setKey = Bound<bool(MB, REALstring)>("AESKZQ.SetKey(key as string) as boolean");
// The macro uses its argument both as the member's name and, through #name, inside the declaration
// looked up. The members must therefore be spelled exactly like the plug-in's methods, capital
// letter included.
#define KZQ_AES_BLOCK_SLOT(name)                                                             \
  Slot<void(MB, MB, MB, int32_t, int32_t)> name = Bound<void(MB, MB, MB, int32_t, int32_t)>( \
      "AESKZQ." #name                                                                        \
      "(input as memoryblock, output as memoryblock, inputOffset as integer, outputOffset as integer)")
  KZQ_AES_BLOCK_SLOT(EncryptBlock);
  KZQ_AES_BLOCK_SLOT(DecryptBlock);
  KZQ_AES_BLOCK_SLOT(EncryptECB);
  KZQ_AES_BLOCK_SLOT(DecryptECB);
#undef KZQ_AES_BLOCK_SLOT
// CBC adds a length and an iv to the block members' parameters, so it needs a macro of its own.
// The C++ parameter list has to follow the order in the declaration text: length before iv, iv
// before output.
#define KZQ_AES_CBC_SLOT(name)                                                                                         \
  Slot<void(MB, MB, int32_t, MB, MB, int32_t, int32_t)> name = Bound<void(MB, MB, int32_t, MB, MB, int32_t, int32_t)>( \
      "AESKZQ." #name                                                                                                  \
      "(input as memoryblock, length as integer, iv as memoryblock, output as memoryblock, "                           \
      "inputOffset as integer, outputOffset as integer)")
  KZQ_AES_CBC_SLOT(EncryptCBC);
  KZQ_AES_CBC_SLOT(DecryptCBC);
#undef KZQ_AES_CBC_SLOT
  using Stream = Slot<void(MB, MB, int32_t, int32_t*, MB, MB, int32_t, int32_t)>;
  // The stream modes share one signature and differ only in name, so the slot is bound at run time
  // from the mode's name, which lets a test loop over modes. Here num comes before the iv; in the
  // Blowfish members it comes last.
  static Stream StreamSlot(const std::string& name) {
    return Bound<void(MB, MB, int32_t, int32_t*, MB, MB, int32_t, int32_t)>(
        "AESKZQ." + name +
        "(input as memoryblock, length as integer, byref num as integer, iv as memoryblock, output as memoryblock, "
        "inputOffset as integer, outputOffset as integer)");
  }
  using StringSlot = Slot<REALstring(MB, REALstring, MB)>;
  // The string members have no num, so a caller gets back only the updated iv and not a position
  // within the block.
  static StringSlot StringMember(const std::string& name) {
    return Bound<REALstring(MB, REALstring, MB)>("AESKZQ." + name + "(data as string, iv as memoryblock) as string");
  }
};

// FIPS-197's keys of 16, 24 and 32 bytes, and a 20-byte key, which is taken
// as AES-192 with four zero bytes after it.
TEST_F(LowLevel, AESKeySizesFromStringsAndBlocks) {
  AESSlots s;
  // The keys are std::string because they begin with a zero byte, at which a C string would end.
  // The ciphers are hex text and can stay plain pointers.
  const struct {
    std::string key;
    const char* cipher;
  } vectors[] = {
      {FromHex("000102030405060708090A0B0C0D0E0F"), "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {FromHex("000102030405060708090A0B0C0D0E0F1011121314151617"), "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"), "8EA2B7CA516745BFEAFC49904B496089"},
      {FromHex("000102030405060708090A0B0C0D0E0F10111213"), "66A6BEF173A90D0CB72A2D01B8010509"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key.size());
    Object aes = New("AESKZQ");
    EXPECT_TRUE(s.setKey(aes.get(), Str(v.key).get()));
    Object in = Block(kFIPSBlock), out = Block(std::string(16, '\0'));
    // EncryptECB handles a single 16-byte block per call, and the result is opened below with
    // DecryptBlock, so the ECB and Block members must agree with each other.
    s.EncryptECB(aes.get(), in.get(), out.get(), 0, 0);
    EXPECT_EQ(ToHex(BlockBytes(out.get())), v.cipher);
    // A nil output makes the member write its result over the input block.
    s.DecryptBlock(aes.get(), out.get(), nullptr, 0, 0);  // in place
    EXPECT_EQ(BlockBytes(out.get()), kFIPSBlock);
  }
  // From a block: bits 128 or less are AES-128, above 192 AES-256.
  Object aes = New("AESKZQ");
  // The 16- and 24-byte keys of the vectors above are the opening bytes of this one. One block can
  // thus stand for all three sizes, with bits deciding how much of it is used.
  Object key256 = Block(FromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"));
  Object in = Block(kFIPSBlock), out = Block(std::string(16, '\0'));
  // 100 bits is rounded up to AES-128 and uses the first 16 bytes, so the cipher is that of the
  // 16-byte vector.
  EXPECT_TRUE(s.setKeyBlock(aes.get(), key256.get(), 100));
  s.EncryptBlock(aes.get(), in.get(), out.get(), 0, 0);
  EXPECT_EQ(ToHex(BlockBytes(out.get())), "69C4E0D86A7B0430D8CDB78070B4C55A");
  // 193 is the smallest value that selects AES-256, and 192 below still selects AES-192. Going
  // down from the longer key also checks that a second SetKey replaces the first one's schedule in
  // full.
  EXPECT_TRUE(s.setKeyBlock(aes.get(), key256.get(), 193));
  s.EncryptBlock(aes.get(), in.get(), out.get(), 0, 0);
  EXPECT_EQ(ToHex(BlockBytes(out.get())), "8EA2B7CA516745BFEAFC49904B496089");
  EXPECT_TRUE(s.setKeyBlock(aes.get(), key256.get(), 192));
  s.EncryptBlock(aes.get(), in.get(), out.get(), 0, 0);
  EXPECT_EQ(ToHex(BlockBytes(out.get())), "DDA97CA4864CDFE06EAF70A0EC0D7191");
  // A nil key string is reported by returning false, whereas a nil key block raises. A caller of
  // the string overload has to look at the result.
  EXPECT_FALSE(s.setKey(aes.get(), nullptr));
  bool result = true;
  ExpectRaised(Catch([&] { result = s.setKeyBlock(aes.get(), nullptr, 128); }), "NilObjectException",
               "Memoryblock is nil");
}

// SP 800-38A's AES-128 vectors between caller blocks at offsets; the iv
// block carries the chaining state from call to call.
TEST_F(LowLevel, AESModesBetweenBlocks) {
  AESSlots s;
  Object aes = New("AESKZQ");
  Object key = Block(kKey128);
  // An assertion, not an expectation: with no key set, each check that follows would fail for the
  // same reason.
  ASSERT_TRUE(s.setKeyBlock(aes.get(), key.get(), 128));

  // ECB at offsets 3 and 5.
  Object in = Block("xyz" + kPlain), out = Block(std::string(5 + 64, '\0'));
  // Each call does one block. The last one reads from 3 + 48 = 51 up to 67 and writes from 53 up
  // to 69, exactly the ends of the two blocks, so the offset limits are touched as well.
  for (int i = 0; i < 4; ++i) s.EncryptECB(aes.get(), in.get(), out.get(), 3 + 16 * i, 5 + 16 * i);
  // Only the first block is compared with a published value; the other three are covered by
  // deciphering all 64 bytes below.
  EXPECT_EQ(ToHex(BlockBytes(out.get()).substr(5, 16)), "3AD77BB40D7A3660A89ECAF32466EF97");
  // With a nil output both offsets refer to the same block, so they are given the same value to
  // put each block back where it was read.
  for (int i = 0; i < 4; ++i) s.DecryptECB(aes.get(), out.get(), nullptr, 5 + 16 * i, 5 + 16 * i);
  EXPECT_EQ(BlockBytes(out.get()).substr(5), kPlain);

  // CBC in two calls chained through the iv.
  Object iv = Block(kIV), plain = Block(kPlain), sealed = Block(std::string(64, '\0'));
  // The first call leaves its last cipher block, the one starting 5086CB9B, in iv. The next call
  // combines it with the third plain block, so the same iv object must be passed to both and not
  // be touched in between.
  s.EncryptCBC(aes.get(), plain.get(), 32, iv.get(), sealed.get(), 0, 0);
  s.EncryptCBC(aes.get(), plain.get(), 32, iv.get(), sealed.get(), 32, 32);
  EXPECT_EQ(ToHex(BlockBytes(sealed.get())), kCBC);
  // The enciphering calls have changed iv, so deciphering starts from a new copy of the original.
  Object iv2 = Block(kIV), opened = Block(std::string(64, '\0'));
  s.DecryptCBC(aes.get(), sealed.get(), 64, iv2.get(), opened.get(), 0, 0);
  EXPECT_EQ(BlockBytes(opened.get()), kPlain);

  // CFB128 and OFB128 in uneven parts, num and iv carried.
  for (const char* mode : {"EncryptCFB128", "OFB128"}) {
    SCOPED_TRACE(mode);
    auto slot = AESSlots::StreamSlot(mode);
    Object streamIV = Block(kIV), result = Block(std::string(64, '\0'));
    int32_t num = 0;
    // 7 bytes leave the first block unfinished. The next 57 use its remaining 9 bytes and then
    // three whole blocks, 9 + 48, which brings num back to 0. Both num and streamIV must be passed
    // on unchanged, as neither alone describes the position.
    slot(aes.get(), plain.get(), 7, &num, streamIV.get(), result.get(), 0, 0);
    EXPECT_EQ(num, 7);
    slot(aes.get(), plain.get(), 57, &num, streamIV.get(), result.get(), 7, 7);
    EXPECT_EQ(num, 0);
    EXPECT_EQ(ToHex(BlockBytes(result.get())), std::string(mode) == "OFB128" ? kOFB : kCFB128);
  }
  Object cfbIV = Block(kIV), sealedCFB = Block(FromHex(kCFB128));
  int32_t num = 0;
  // Deciphers over its own input. The 64 bytes end on a block boundary, so num is 0 again for the
  // calls that go on using it.
  AESSlots::StreamSlot("DecryptCFB128")(aes.get(), sealedCFB.get(), 64, &num, cfbIV.get(), nullptr, 0, 0);
  EXPECT_EQ(BlockBytes(sealedCFB.get()), kPlain);

  // CFB8 over bytes, CFB1 over bits.
  Object cfb8IV = Block(kIV), cfb8 = Block(std::string(18, '\0'));
  // Here length counts bytes. 18 goes past the 16 bytes of the iv, so the last two bytes depend on
  // cipher bytes only and none of the original iv.
  AESSlots::StreamSlot("EncryptCFB8")(aes.get(), plain.get(), 18, &num, cfb8IV.get(), cfb8.get(), 0, 0);
  EXPECT_EQ(ToHex(BlockBytes(cfb8.get())), "3B79424C9C0DD436BACE9E0ED4586A4F32B9");
  Object cfb1IV = Block(kIV), cfb1 = Block(std::string(2, '\0'));
  // Here length counts bits, so 16 fills the 2-byte output; passing 2 would process only two bits.
  AESSlots::StreamSlot("EncryptCFB1")(aes.get(), plain.get(), 16, &num, cfb1IV.get(), cfb1.get(), 0, 0);
  EXPECT_EQ(ToHex(BlockBytes(cfb1.get())), "68B3");
  Object back1IV = Block(kIV);
  AESSlots::StreamSlot("DecryptCFB1")(aes.get(), cfb1.get(), 16, &num, back1IV.get(), nullptr, 0, 0);
  EXPECT_EQ(BlockBytes(cfb1.get()), kPlain.substr(0, 2));
}

TEST_F(LowLevel, AESStringMembers) {
  AESSlots s;
  Object aes = New("AESKZQ");
  ASSERT_TRUE(s.setKey(aes.get(), Str(kKey128).get()));
  Object iv = Block(kIV);
  // The string members are held to the same vectors as the block members, so both routes must give
  // identical bytes.
  Text sealed = Take(AESSlots::StringMember("EncryptCFB128")(aes.get(), Str(kPlain).get(), iv.get()));
  EXPECT_EQ(sealed.hex(), kCFB128);
  EXPECT_EQ(sealed.encoding, kBytes);
  EXPECT_NE(BlockBytes(iv.get()), kIV);  // updated in place
  Object iv2 = Block(kIV);
  // The iv has been overwritten by the call above, so deciphering needs its own copy of the
  // starting value.
  EXPECT_EQ(Take(AESSlots::StringMember("DecryptCFB128")(aes.get(), Str(sealed.bytes).get(), iv2.get())).bytes, kPlain);
  Object iv8 = Block(kIV);
  EXPECT_EQ(Take(AESSlots::StringMember("EncryptCFB8")(aes.get(), Str(kPlain.substr(0, 18)).get(), iv8.get())).hex(),
            "3B79424C9C0DD436BACE9E0ED4586A4F32B9");
  // CFB1 over every bit of the string and back, with fresh copies of the iv.
  const std::string text = "every byte of it, bit by bit";
  Object ivA = Block(kIV), ivB = Block(kIV);
  Text bits = Take(AESSlots::StringMember("EncryptCFB1")(aes.get(), Str(text).get(), ivA.get()));
  // CFB1 keeps the size: the 28 characters are processed as 224 bits and come back as 28 bytes.
  // The caller passes no bit count, unlike with the block member.
  EXPECT_EQ(bits.bytes.size(), text.size());
  EXPECT_EQ(Take(AESSlots::StringMember("DecryptCFB1")(aes.get(), Str(bits.bytes).get(), ivB.get())).bytes, text);
  // A nil iv is sixteen zero bytes.
  Object zeros = Block(std::string(16, '\0'));
  // The text goes through in one call on each side, so it does not matter that the zeros block is
  // changed along the way.
  EXPECT_EQ(Take(AESSlots::StringMember("EncryptCFB8")(aes.get(), Str(text).get(), nullptr)).bytes,
            Take(AESSlots::StringMember("EncryptCFB8")(aes.get(), Str(text).get(), zeros.get())).bytes);
  EXPECT_TRUE(Take(AESSlots::StringMember("EncryptCFB8")(aes.get(), nullptr, nullptr)).nil);
}

// Nil blocks, and offsets, lengths, positions and ivs that do not fit.
TEST_F(LowLevel, AESRefusesWhatDoesNotFit) {
  AESSlots s;
  Object aes = New("AESKZQ");
  ASSERT_TRUE(s.setKey(aes.get(), Str(kKey128).get()));
  // The sizes are picked for their limits: a 16-byte block can start at 16 at the latest in
  // block32 and at 4 in block20.
  Object block32 = Block(std::string(32, 'b')), block20 = Block(std::string(20, 'b')), empty = Block("");
  ExpectRaised(Catch([&] { s.EncryptBlock(aes.get(), nullptr, block32.get(), 0, 0); }), "NilObjectException",
               "Input Memoryblock is nil");
  // An empty output block is refused as nil, although a real nil output is accepted and means
  // working in place.
  ExpectRaised(Catch([&] { s.EncryptBlock(aes.get(), block32.get(), empty.get(), 0, 0); }), "NilObjectException",
               "Output Memoryblock is nil");
  // 17 is one past the last possible start, 32 - 16 = 16.
  ExpectRaised(Catch([&] { s.EncryptBlock(aes.get(), block32.get(), block32.get(), 17, 0); }), "OutOfBoundsException",
               RangeMessage("inputOffset", "EncryptBlock", true, 0, 16, 17));
  // For a negative offset the reported upper limit is the size of the block, 20. For an offset
  // that is too big, as in the next check, it is the last start that leaves room for 16 bytes, 20
  // - 16 = 4.
  ExpectRaised(Catch([&] { s.DecryptECB(aes.get(), block32.get(), block20.get(), 0, -1); }), "OutOfBoundsException",
               RangeMessage("outputOffset", "DecryptECB", false, 0, 20, -1));
  ExpectRaised(Catch([&] { s.EncryptECB(aes.get(), block32.get(), block20.get(), 0, 5); }), "OutOfBoundsException",
               RangeMessage("outputOffset", "EncryptECB", true, 0, 4, 5));
  // CBC writes a partial last block whole when enciphering, and reads it
  // whole when deciphering.
  s.EncryptCBC(aes.get(), block20.get(), 20, nullptr, block32.get(), 0, 0);
  // 20 bytes are rounded up to 32 for writing, and block20 has room for only one whole block, so
  // the limit is 16. The call above succeeds with the blocks exchanged, since reading 20 bytes
  // from block20 fits.
  ExpectRaised(Catch([&] { s.EncryptCBC(aes.get(), block32.get(), 20, nullptr, block20.get(), 0, 0); }),
               "OutOfBoundsException", RangeMessage("length", "EncryptCBC", true, 0, 16, 20));
  // The roles are reversed: the 20-byte block is now the input, and deciphering would have to read
  // 32 bytes from it.
  ExpectRaised(Catch([&] { s.DecryptCBC(aes.get(), block20.get(), 20, nullptr, block32.get(), 0, 0); }),
               "OutOfBoundsException", RangeMessage("length", "DecryptCBC", true, 0, 16, 20));
  // A negative length is refused even when it is a multiple of the block size.
  ExpectRaised(Catch([&] { s.EncryptCBC(aes.get(), block32.get(), -16, nullptr, block32.get(), 0, 0); }),
               "OutOfBoundsException", RangeMessage("length", "EncryptCBC", false, 0, 2147483647, -16));
  // Eight characters, half of the 16 bytes an AES iv needs. A nil iv stands for zeros, but a short
  // one is not filled up.
  Object shortIV = Block("short iv");
  ExpectRaised(Catch([&] { s.EncryptCBC(aes.get(), block32.get(), 16, shortIV.get(), block32.get(), 0, 0); }),
               "OutOfBoundsException", RangeMessage("iv", "EncryptCBC", false, 16, 2147483647, 8));
  auto cfb128 = AESSlots::StreamSlot("EncryptCFB128");
  auto cfb1 = AESSlots::StreamSlot("DecryptCFB1");
  int32_t num = 16;
  // The lengths fit and the iv and output may be nil, so num is the only argument that can cause
  // this error.
  ExpectRaised(Catch([&] { cfb128(aes.get(), block32.get(), 16, &num, nullptr, nullptr, 0, 0); }),
               "OutOfBoundsException", RangeMessage("num", "EncryptCFB128", true, 0, 15, 16));
  num = 0;
  // The input has 32 bytes, but the output has only 20, and the smaller one sets the limit. It is
  // 20 and not 16, as a stream mode needs no whole blocks.
  ExpectRaised(Catch([&] { cfb128(aes.get(), block32.get(), 30, &num, nullptr, block20.get(), 0, 0); }),
               "OutOfBoundsException", RangeMessage("length", "EncryptCFB128", true, 0, 20, 30));
  // CFB1 counts bits: 160 bits fill the 20-byte block, 161 do not.
  cfb1(aes.get(), block20.get(), 160, &num, nullptr, nullptr, 0, 0);
  // The limit is given in bits, 20 * 8 = 160, because that is the unit of this member's length.
  ExpectRaised(Catch([&] { cfb1(aes.get(), block20.get(), 161, &num, nullptr, nullptr, 0, 0); }),
               "OutOfBoundsException", RangeMessage("length", "DecryptCFB1", true, 0, 160, 161));
  ExpectRaised(Catch([&] { AESSlots::StringMember("EncryptCFB128")(aes.get(), Str("data").get(), shortIV.get()); }),
               "OutOfBoundsException", RangeMessage("iv", "EncryptCFB128", false, 16, 2147483647, 8));
}

// --- Blowfish ------------------------------------------------------------------------

const std::string kBFKey = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
const std::string kBFIV = FromHex("FEDCBA9876543210");
// The zero byte is appended separately because a string built from a literal stops at the first
// zero. It is part of the vector: 28 characters and this byte make the 29.
const std::string kBFData = std::string("7654321 Now is the time for ") + '\0';  // 29 bytes
// 64 digits, so 32 bytes: the 29 bytes of data fill four blocks. The CFB and OFB results below
// stay at 29 bytes.
const std::string kBFCBC = "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC";
const std::string kBFCFB = "E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3";
// As with AES, the first block, 16 digits, is the same as in CFB, and the modes differ after that.
const std::string kBFOFB = "E73214A2822139CA62B343CC5B65587310DD908D0C241B2263C2CF80DA";

struct BlowfishSlots {
  Slot<void(MB, REALstring)> setKey = Bound<void(MB, REALstring)>("BlowfishKZQ.SetKey(key as string)");
  Slot<void(MB, MB)> encrypt = Bound<void(MB, MB)>("BlowfishKZQ.Encrypt(data as memoryblock)");
  Slot<void(MB, MB)> decrypt = Bound<void(MB, MB)>("BlowfishKZQ.Decrypt(data as memoryblock)");
  // There is a single offset, which applies to the input and the output alike, where AES has one
  // for each.
  Slot<void(MB, MB, MB, int32_t)> encryptECB = Bound<void(MB, MB, MB, int32_t)>(
      "BlowfishKZQ.EncryptECB(input as memoryblock, output as memoryblock, offset as integer)");
  Slot<void(MB, MB, MB, int32_t)> decryptECB = Bound<void(MB, MB, MB, int32_t)>(
      "BlowfishKZQ.DecryptECB(input as memoryblock, output as memoryblock, offset as integer)");
  Slot<REALstring(MB, REALstring)> encryptECBString =
      Bound<REALstring(MB, REALstring)>("BlowfishKZQ.EncryptECB(data as string) as string");
  Slot<REALstring(MB, REALstring)> decryptECBString =
      Bound<REALstring(MB, REALstring)>("BlowfishKZQ.DecryptECB(data as string) as string");
  using CBC = Slot<void(MB, MB, MB, int32_t, int32_t, MB)>;
  // The order is input, output, offset, length, iv, unlike that of the AES members. A number of
  // these parameters have the same C++ type, so swapping two of them would still compile.
  static CBC CBCSlot(const std::string& name) {
    return Bound<void(MB, MB, MB, int32_t, int32_t, MB)>(
        "BlowfishKZQ." + name +
        "(input as memoryblock, output as memoryblock, offset as integer, length as integer, iv as memoryblock)");
  }
  using Stream = Slot<void(MB, MB, MB, int32_t, int32_t, MB, int32_t*)>;
  static Stream StreamSlot(const std::string& name) {
    return Bound<void(MB, MB, MB, int32_t, int32_t, MB, int32_t*)>(
        "BlowfishKZQ." + name +
        "(input as memoryblock, output as memoryblock, offset as integer, length as integer, iv as memoryblock, byref "
        "num as integer)");
  }
  using StringState = Slot<REALstring(MB, REALstring, MB*)>;
  // The state is passed as the address of an object reference, so the member can put a new block
  // there when the caller starts with none.
  static StringState StringSlot(const std::string& name) {
    return Bound<REALstring(MB, REALstring, MB*)>("BlowfishKZQ." + name +
                                                  "(data as string, byref state as memoryblock) as string");
  }
  // The two one-shot members take no instance: the key is the first argument, and nothing is kept
  // for the caller between calls.
  Slot<REALstring(REALstring, REALstring)> encryptString =
      Bound<REALstring(REALstring, REALstring)>("BlowfishKZQ.EncryptString(key as string, data as string) as string");
  Slot<REALstring(REALstring, REALstring)> decryptString =
      Bound<REALstring(REALstring, REALstring)>("BlowfishKZQ.DecryptString(key as string, data as string) as string");
};

// The cipher's published ECB vectors, with keys of 8 bytes.
TEST_F(LowLevel, BlowfishECBVectors) {
  BlowfishSlots s;
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } vectors[] = {{"0000000000000000", "0000000000000000", "4EF997456198DD78"},
                 {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
                 {"3000000000000000", "1000000000000001", "7D856F9A613063F2"}};
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.key);
    Object bf = New("BlowfishKZQ");
    s.setKey(bf.get(), Str(FromHex(v.key)).get());
    Text sealed = Take(s.encryptECBString(bf.get(), Str(FromHex(v.plain)).get()));
    EXPECT_EQ(sealed.hex(), v.cipher);
    EXPECT_EQ(Take(s.decryptECBString(bf.get(), Str(sealed.bytes).get())).hex(), v.plain);
    // Between blocks at an offset: the bytes are big-endian words.
    Object in = Block("pad" + FromHex(v.plain)), out = Block(std::string(11, '\0'));
    // "pad" moves the input on by 3 bytes, and the output has 3 + 8 = 11, so the one offset suits
    // both blocks.
    s.encryptECB(bf.get(), in.get(), out.get(), 3);
    EXPECT_EQ(ToHex(BlockBytes(out.get()).substr(3)), v.cipher);
    // Blowfish works in place when the same block is passed twice; a nil output would raise.
    s.decryptECB(bf.get(), out.get(), out.get(), 3);
    EXPECT_EQ(ToHex(BlockBytes(out.get()).substr(3)), v.plain);
  }
  Object bf = New("BlowfishKZQ");
  s.setKey(bf.get(), Str(FromHex("0000000000000000")).get());
  // A short string is completed with zeros; an empty one gives nil.
  EXPECT_EQ(Take(s.encryptECBString(bf.get(), Str(std::string(3, '\0')).get())).hex(), "4EF997456198DD78");
  // ECB on strings gives nil for missing data, unlike RC5's EncryptBlock, which enciphers a zero
  // block.
  EXPECT_TRUE(Take(s.encryptECBString(bf.get(), nullptr)).nil);
  // An empty key fills the schedule from a single zero byte, as the zero key does.
  Object empty = New("BlowfishKZQ");
  // SetKey accepts an empty key here, whereas RC4's SetKey and Blowfish's own EncryptString refuse
  // one.
  s.setKey(empty.get(), nullptr);
  EXPECT_EQ(Take(s.encryptECBString(empty.get(), Str(std::string(8, '\0')).get())).hex(), "4EF997456198DD78");
}

TEST_F(LowLevel, BlowfishChainedModes) {
  BlowfishSlots s;
  Object bf = New("BlowfishKZQ");
  s.setKey(bf.get(), Str(kBFKey).get());
  // CBC over 29 bytes writes 32: the last block is completed with zeros.
  Object in = Block(kBFData), out = Block(std::string(32, '\0')), iv = Block(kBFIV);
  // The output must have room for the rounded length, 32 bytes, although length says 29.
  BlowfishSlots::CBCSlot("EncryptCBC")(bf.get(), in.get(), out.get(), 0, 29, iv.get());
  EXPECT_EQ(ToHex(BlockBytes(out.get())), kBFCBC);
  // 48 hex digits are 24 bytes, so what is left is the fourth and last cipher block.
  EXPECT_EQ(ToHex(BlockBytes(iv.get())), kBFCBC.substr(48));  // the iv carries the last block
  Object back = Block(std::string(32, '\0')), iv2 = Block(kBFIV);
  // Deciphering is given the full 32 bytes, and the three zeros added as padding come back with
  // the data. The caller has to remember the real length.
  BlowfishSlots::CBCSlot("DecryptCBC")(bf.get(), out.get(), back.get(), 0, 32, iv2.get());
  EXPECT_EQ(BlockBytes(back.get()), kBFData + std::string(3, '\0'));
  // CFB64 and OFB64 between blocks, in two calls.
  for (const char* mode : {"EncryptCFB64", "EncryptOFB64"}) {
    SCOPED_TRACE(mode);
    auto slot = BlowfishSlots::StreamSlot(mode);
    Object result = Block(kBFData), streamIV = Block(kBFIV);
    int32_t num = 0;
    // This call works in place on the first 13 bytes and leaves num at 13 - 8 = 5. The rest of
    // result is still plain text, which is why only its first 13 bytes are compared below.
    slot(bf.get(), result.get(), result.get(), 0, 13, streamIV.get(), &num);
    EXPECT_EQ(num, 5);
    // The remaining 16 bytes are copied from the original data into a block of their own, as the
    // single offset could not read at 13 and write at 0.
    Object rest = Block(kBFData.substr(13)), restOut = Block(std::string(16, '\0'));
    slot(bf.get(), rest.get(), restOut.get(), 0, 16, streamIV.get(), &num);
    EXPECT_EQ(ToHex(BlockBytes(result.get()).substr(0, 13) + BlockBytes(restOut.get())),
              std::string(mode) == "EncryptCFB64" ? kBFCFB : kBFOFB);
  }
  Object sealed = Block(FromHex(kBFCFB)), cfbIV = Block(kBFIV);
  int32_t num = 0;
  // 29 bytes leave num at 5, so it is set back to 0 before the OFB data is opened with a new iv.
  BlowfishSlots::StreamSlot("DecryptCFB64")(bf.get(), sealed.get(), sealed.get(), 0, 29, cfbIV.get(), &num);
  EXPECT_EQ(BlockBytes(sealed.get()), kBFData);
  Object ofbSealed = Block(FromHex(kBFOFB)), ofbIV = Block(kBFIV);
  num = 0;
  BlowfishSlots::StreamSlot("DecryptOFB64")(bf.get(), ofbSealed.get(), ofbSealed.get(), 0, 29, ofbIV.get(), &num);
  EXPECT_EQ(BlockBytes(ofbSealed.get()), kBFData);
}

TEST_F(LowLevel, BlowfishStringMembersCarryTheirState) {
  BlowfishSlots s;
  Object bf = New("BlowfishKZQ");
  s.setKey(bf.get(), Str(kBFKey).get());
  // CBC: the state is the 8-byte iv.
  Object cbcState = Block(kBFIV);
  // 24 bytes are exactly three blocks, so no padding is added and the result is the first 48
  // digits of the longer vector.
  EXPECT_EQ(
      Take(BlowfishSlots::StringSlot("EncryptCBC")(bf.get(), Str(kBFData.substr(0, 24)).get(), cbcState.address()))
          .hex(),
      kBFCBC.substr(0, 48));
  // Digits 32 to 47 are the third cipher block, which is what the next CBC call would have to
  // continue from.
  EXPECT_EQ(ToHex(BlockBytes(cbcState.get())), kBFCBC.substr(32, 16));
  Object cbcBack = Block(kBFIV);
  EXPECT_EQ(
      Take(BlowfishSlots::StringSlot("DecryptCBC")(bf.get(), Str(FromHex(kBFCBC)).get(), cbcBack.address())).bytes,
      kBFData + std::string(3, '\0'));
  // CFB64 and OFB64: num (4 bytes) and the iv (8 bytes).
  for (const char* mode : {"EncryptCFB64", "EncryptOFB64"}) {
    SCOPED_TRACE(mode);
    auto slot = BlowfishSlots::StringSlot(mode);
    // The position comes first and the iv follows, 12 bytes in all. Four zero bytes therefore mean
    // position 0.
    Object state = Block(std::string(4, '\0') + kBFIV);
    const std::string head = Take(slot(bf.get(), Str(kBFData.substr(0, 10)).get(), state.address())).bytes;
    int32_t num;
    // The position is stored in the machine's own byte order and is copied out rather than read
    // through a cast pointer, which avoids any alignment trouble. 10 bytes leave it at 2.
    std::memcpy(&num, BlockBytes(state.get()).data(), 4);
    EXPECT_EQ(num, 2);
    const std::string tail = Take(slot(bf.get(), Str(kBFData.substr(10)).get(), state.address())).bytes;
    EXPECT_EQ(ToHex(head + tail), std::string(mode) == "EncryptCFB64" ? kBFCFB : kBFOFB);
  }
  // A nil state is made: 12 zero bytes, then carried.
  auto cfb = BlowfishSlots::StringSlot("EncryptCFB64");
  // Both start without a block, and address() gives the member a place to store the one it makes.
  Object fresh, whole;
  const std::string text = "enciphered in two calls or in one";
  // The first call creates the state and the second goes on from it at position 9 - 8 = 1. The
  // one-call result below matches only if that state was kept.
  std::string two = Take(cfb(bf.get(), Str(text.substr(0, 9)).get(), fresh.address())).bytes;
  two += Take(cfb(bf.get(), Str(text.substr(9)).get(), fresh.address())).bytes;
  // The size may be read only once a block exists, so a missing one ends the test here.
  ASSERT_TRUE(fresh);
  EXPECT_EQ(MemoryBlockSize(fresh.get()), 12);
  EXPECT_EQ(Take(cfb(bf.get(), Str(text).get(), whole.address())).bytes, two);
  Object decState;
  // A nil state stands for position 0 and a zero iv, the same start the enciphering had, so the
  // text comes back without any state being handed over.
  EXPECT_EQ(Take(BlowfishSlots::StringSlot("DecryptCFB64")(bf.get(), Str(two).get(), decState.address())).bytes, text);
  Object cbcFresh;
  EXPECT_FALSE(Take(BlowfishSlots::StringSlot("EncryptCBC")(bf.get(), Str(text).get(), cbcFresh.address())).nil);
  // CBC has no position to store, so the state made for it holds just the 8-byte iv, against 12
  // bytes for CFB.
  EXPECT_EQ(MemoryBlockSize(cbcFresh.get()), 8);
}

TEST_F(LowLevel, BlowfishInPlaceAndOneShot) {
  BlowfishSlots s;
  Object bf = New("BlowfishKZQ");
  s.setKey(bf.get(), Str(kBFKey).get());
  Object data = Block("8 bytes!tail");
  s.encrypt(bf.get(), data.get());
  // Only the first 8 bytes of the block are enciphered; "tail" has to survive both directions
  // untouched.
  EXPECT_NE(BlockBytes(data.get()).substr(0, 8), "8 bytes!");
  EXPECT_EQ(BlockBytes(data.get()).substr(8), "tail");
  s.decrypt(bf.get(), data.get());
  EXPECT_EQ(BlockBytes(data.get()), "8 bytes!tail");
  // One-shot CFB64 with a zero iv.
  Text sealed = Take(s.encryptString(Str(kBFKey).get(), Str(kBFData).get()));
  // CFB adds no padding, so the 29 bytes stay 29.
  EXPECT_EQ(sealed.bytes.size(), kBFData.size());
  EXPECT_EQ(Take(s.decryptString(Str(kBFKey).get(), Str(sealed.bytes).get())).bytes, kBFData);
  Object state = Block(std::string(12, '\0'));
  // Twelve zero bytes are position 0 and a zero iv. The same key and start through an instance
  // must give the one-shot member's exact bytes.
  EXPECT_EQ(Take(BlowfishSlots::StringSlot("EncryptCFB64")(bf.get(), Str(kBFData).get(), state.address())).bytes,
            sealed.bytes);
  EXPECT_TRUE(Take(s.encryptString(Str(kBFKey).get(), nullptr)).nil);
}

TEST_F(LowLevel, BlowfishRefusesWhatDoesNotFit) {
  BlowfishSlots s;
  Object bf = New("BlowfishKZQ");
  s.setKey(bf.get(), Str(kBFKey).get());
  // block4 is shorter than one cipher block, so it can play the data, iv or output that is too
  // small.
  Object block16 = Block(std::string(16, 'b')), block4 = Block("four");
  ExpectRaised(Catch([&] { s.encrypt(bf.get(), nullptr); }), "NilObjectException", "Data memoryblock is nil");
  ExpectRaised(Catch([&] { s.decrypt(bf.get(), block4.get()); }), "OutOfBoundsException",
               RangeMessage("data", "Decrypt", false, 8, 2147483647, 4));
  ExpectRaised(Catch([&] { s.encryptECB(bf.get(), nullptr, block16.get(), 0); }), "NilObjectException",
               "input memoryblock is nil");
  // Blowfish needs an output block, where the AES members take nil to mean in place.
  ExpectRaised(Catch([&] { s.encryptECB(bf.get(), block16.get(), nullptr, 0); }), "NilObjectException",
               "output memoryblock is nil");
  // One 8-byte block can start no later than 16 - 8 = 8.
  ExpectRaised(Catch([&] { s.encryptECB(bf.get(), block16.get(), block16.get(), 9); }), "OutOfBoundsException",
               RangeMessage("offset", "EncryptECB", true, 0, 8, 9));
  auto cbc = BlowfishSlots::CBCSlot("DecryptCBC");
  // A nil iv is refused here, while the AES members read it as zeros.
  ExpectRaised(Catch([&] { cbc(bf.get(), block16.get(), block16.get(), 0, 16, nullptr); }), "NilObjectException",
               "iv memoryblock is nil");
  // From offset 4 there are 12 bytes left, which hold one whole block, so the limit is 8. Passing
  // block16 as the iv is fine for this check, since it has at least the 8 bytes needed.
  ExpectRaised(Catch([&] { cbc(bf.get(), block16.get(), block16.get(), 4, 12, block16.get()); }),
               "OutOfBoundsException", RangeMessage("length", "DecryptCBC", true, 0, 8, 12));
  ExpectRaised(Catch([&] { cbc(bf.get(), block16.get(), block16.get(), 0, 16, block4.get()); }), "OutOfBoundsException",
               RangeMessage("iv", "DecryptCBC", false, 8, 2147483647, 4));
  // Positions outside the 8-byte block.
  auto cfb = BlowfishSlots::StreamSlot("EncryptCFB64");
  int32_t num = 8;
  Object iv = Block(kBFIV);
  // The other arguments fit, so the position alone is at fault. The next check tries the opposite
  // end, through a deciphering member.
  ExpectRaised(Catch([&] { cfb(bf.get(), block16.get(), block16.get(), 0, 16, iv.get(), &num); }),
               "OutOfBoundsException", RangeMessage("num", "EncryptCFB64", true, 0, 7, 8));
  num = -1;
  ExpectRaised(Catch([&] {
                 BlowfishSlots::StreamSlot("DecryptOFB64")(bf.get(), block16.get(), block16.get(), 0, 16, iv.get(),
                                                           &num);
               }),
               "OutOfBoundsException", RangeMessage("num", "DecryptOFB64", false, 0, 7, -1));
  num = 0;
  // The input could supply 16 bytes, but the 4-byte output sets the limit, with no rounding to
  // whole blocks.
  ExpectRaised(Catch([&] { cfb(bf.get(), block16.get(), block4.get(), 0, 16, iv.get(), &num); }),
               "OutOfBoundsException", RangeMessage("length", "EncryptCFB64", true, 0, 4, 16));
  // Here the position comes out of the state's bytes instead of a num parameter, and the error has
  // its own fixed wording that does not mention the value.
  for (int32_t bad : {8, -1}) {
    std::string stateBytes(12, '\0');
    // Only the first four bytes are overwritten; the eight zeros after them remain as a valid iv,
    // so nothing but the position can be refused.
    std::memcpy(stateBytes.data(), &bad, 4);
    Object state = Block(stateBytes);
    ExpectRaised(
        Catch([&] { BlowfishSlots::StringSlot("EncryptCFB64")(bf.get(), Str("data").get(), state.address()); }),
        "OutOfBoundsException", "num must be between 0 and 7.");
  }
  // 8 bytes would do as a CBC state, but the feedback modes need 4 more for the position.
  Object shortState = Block(std::string(8, '\0'));
  ExpectRaised(
      Catch([&] { BlowfishSlots::StringSlot("EncryptOFB64")(bf.get(), Str("data").get(), shortState.address()); }),
      "OutOfBoundsException", RangeMessage("state", "EncryptOFB64", false, 12, 2147483647, 8));
  // The one-shot members' key set-up reads a first key byte even for an empty key.
  ExpectRaised(Catch([&] { s.encryptString(nullptr, Str("data").get()); }), "OutOfBoundsException",
               RangeMessage("key", "EncryptString", false, 1, 2147483647, 0));
}

}  // namespace
}  // namespace kzq::test
