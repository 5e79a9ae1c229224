// The framework's "--" arguments.
#include <gtest/gtest.h>

#include "AdoptedLocale.h"
#include "Web/CommandLine.h"

namespace kzq {
namespace {

TEST(CommandLineTest, KeysWithAndWithoutValues) {
  WebArguments a = WebArguments::Parse({"--port=8081", "--secureport=8443", "--certificate=/tmp/x.crt",
                                        "--maxsockets=10", "--maxsecuresockets=5", "--NetworkInterfaceIndex=1",
                                        "--SecureNetworkInterfaceIndex=2", "--logging", "plain", "-x", "--flag"});
  EXPECT_EQ(a.port, 8081);
  EXPECT_EQ(a.securePort, 8443);
  EXPECT_EQ(a.certificate, "/tmp/x.crt");
  EXPECT_EQ(a.maxSockets, 10);
  EXPECT_EQ(a.maxSecureSockets, 5);
  EXPECT_EQ(a.networkInterfaceIndex, 1);
  EXPECT_EQ(a.secureNetworkInterfaceIndex, 2);
  EXPECT_TRUE(a.logging);
  EXPECT_TRUE(a.Has("flag"));
  EXPECT_EQ(a.Value("flag"), "");
  EXPECT_FALSE(a.Has("plain"));
  EXPECT_EQ(a.options.size(), 9u);
}

// Keys are matched in ASCII whatever locale the process adopted: under the
// Turkish dotted and dotless i, "I" and "i" are still one letter.
TEST(CommandLineTest, KeysMatchInAnyLocale) {
  for (const char* locale : test::kOtherLocales) {
    const test::AdoptedLocale adopted(locale);
    ASSERT_TRUE(adopted.adopted()) << locale;
    WebArguments a = WebArguments::Parse({"--NETWORKINTERFACEINDEX=1", "--securenetworkinterfaceindex=2",
                                          "--MaxSocketsPerAddress=3", "--STOREQUOTA=2k"});
    EXPECT_EQ(a.networkInterfaceIndex, 1) << locale;
    EXPECT_EQ(a.secureNetworkInterfaceIndex, 2) << locale;
    EXPECT_EQ(a.maxSocketsPerAddress, 3) << locale;
    EXPECT_EQ(a.storeQuota, 2048) << locale;
    EXPECT_TRUE(a.errors.empty()) << locale;
  }
}

TEST(CommandLineTest, ValuesAreReadAsTheFrameworkReadsThem) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> port;
  };
  const Case cases[] = {
      {{"--port=80"}, 80},
      {{"--PORT=81"}, 81},                    // keys ignore letter case
      {{"--port=80", "--port=90"}, 90},       // the later one wins
      {{"--port=abc"}, std::nullopt},         // not a number: the setting stays
      {{"--port=70000"}, std::nullopt},       // out of range
      {{"--port="}, std::nullopt},            // empty value
      {{"--port"}, std::nullopt},             // a key alone has an empty value
      {{"--port=0"}, 0},                      // any free port
      {{"port=80"}, std::nullopt},            // not an option
      {{"--port=8080=1"}, std::nullopt},      // the value is all after the first "="
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebArguments::Parse(c.args).port, c.port) << c.args.front();
  }
  EXPECT_EQ(WebArguments::Parse({"--port=8080=1"}).Value("port"), "8080=1");
}

TEST(CommandLineTest, Logging) {
  EXPECT_FALSE(WebArguments::Parse({}).logging);
  EXPECT_TRUE(WebArguments::Parse({"--logging=1"}).logging);
  EXPECT_FALSE(WebArguments::Parse({"--logging=0"}).logging);
  EXPECT_FALSE(WebArguments::Parse({"--logging=false"}).logging);
}

TEST(CommandLineTest, AStoreQuotaInBytesOrWithAUnit) {
  struct Case {
    const char* arg;
    std::optional<int64_t> quota;
  };
  const Case cases[] = {
      {"--storequota=1000", 1000},
      {"--storequota=0", 0},
      {"--storequota=64K", 64 * 1024},
      {"--storequota=512m", 512LL << 20},
      {"--StoreQuota=1G", 1LL << 30},
      {"--storequota=4194304G", 1LL << 52},
      {"--storequota=1.5G", std::nullopt},
      {"--storequota=-1", std::nullopt},
      {"--storequota=G", std::nullopt},
      {"--storequota=1T", std::nullopt},
      {"--storequota=", std::nullopt},
      {"--storequota=9999999999G", std::nullopt},  // beyond 2^62 bytes
  };
  for (const Case& c : cases) {
    WebArguments a = WebArguments::Parse({c.arg});
    EXPECT_EQ(a.storeQuota, c.quota) << c.arg;
    // A value that cannot be read keeps the application from starting.
    EXPECT_EQ(a.errors.size(), c.quota ? 0u : 1u) << c.arg;
  }
  EXPECT_EQ(WebArguments::Parse({"--storequota=x"}).errors,
            std::vector<std::string>{"\"--storequota=x\": the store quota must be a whole number of bytes, with K, M "
                                     "or G after it for KiB, MiB or GiB"});
  EXPECT_FALSE(WebArguments::Parse({}).storeQuota);
}

TEST(CommandLineTest, InterfaceIndexes) {
  std::string why;
  const auto addresses = IPv4Addresses(&why);
  ASSERT_TRUE(addresses) << why;
  // Each index names its address of the list; the loopback interface has an
  // IPv4 address on every machine.
  bool loopback = false;
  for (size_t i = 0; i < addresses->size(); ++i) {
    EXPECT_EQ(NetworkInterfaceAddress(static_cast<int>(i), &why), (*addresses)[i].address) << i;
    loopback = loopback || (*addresses)[i].address == "127.0.0.1";
  }
  EXPECT_TRUE(loopback);
  // An index past them (or below 0) names none, never every interface: the
  // reason names it and what there is.
  for (int index : {static_cast<int>(addresses->size()), 1 << 15, -1}) {
    why.clear();
    EXPECT_EQ(NetworkInterfaceAddress(index, &why), std::nullopt) << index;
    EXPECT_NE(why.find("has the index " + std::to_string(index) + "; its IPv4 addresses are 0: "), std::string::npos)
        << why;
    EXPECT_NE(why.find(": 127.0.0.1 ("), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace kzq
