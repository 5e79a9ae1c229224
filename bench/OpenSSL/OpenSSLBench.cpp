// The OpenSSL plug-in against OpenSSL called directly in the same process,
// and its whole-file members against the openssl program. "Direct" is the
// EVP interface with an algorithm fetched once (EVP_MD_fetch,
// EVP_CIPHER_fetch) and a context kept, as a careful caller uses it; every
// result is released after its call, as a caller releases it. The two sides
// run in alternating rounds; each figure is the median of the rounds, with
// the lowest and highest ratio beside it, and the goal.
//
//   OpenSSLBench [--quick] [--rounds N] [--folder DIR]
//
// --quick uses small files and fewer rounds (to see that it runs); DIR holds
// the large files (default: the system's temporary folder).
#define OPENSSL_SUPPRESS_DEPRECATED

#include <fcntl.h>
#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Host/Binding.h"
#include "Host/FolderItems.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/Objects.h"

// Passed to posix_spawnp in RunProgram, so that the child runs with this process's environment.
// POSIX leaves the declaration to the program.
extern char** environ;

namespace {

using kzq::Bind;
using kzq::ObjectSpace;
using Clock = std::chrono::steady_clock;

bool gQuick = false;
// Rounds of Compare only: --quick replaces them by 3, and the whole-file timings use fixed counts
// of their own (5, or 2 when quick). main keeps it at 1 or more, because Median needs at least one
// value.
int gRounds = 9;
std::string gFolder = "/tmp";

// Calls per round so that a round lasts long enough to measure.
int CallsPerRound(const std::function<void()>& call) {
  call();  // warm up
  int perRound = 1;
  for (;;) {
    const auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) call();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The count grows fourfold until a round passes 30 ms (5 ms when quick). A call of 100 ns
    // stops at 1,048,576 calls (about 105 ms), since 262,144 take only 26 ms; a call longer than
    // the limit stays at one per round. The cap of 2^24 ends the loop for a call too short to
    // reach the limit.
    if (seconds > (gQuick ? 0.005 : 0.03) || perRound >= (1 << 24)) break;
    perRound *= 4;
  }
  return perRound;
}

// Takes a copy, because sorting must not disturb the caller's order of rounds. The list must not
// be empty: an even count reads v[m - 1]. {3, 1, 2} gives 2 and {4, 1, 3, 2} gives 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The plug-in and its peer in alternating rounds: median seconds per call
// of each, and the lowest and highest ratio peer / plug-in of the rounds.
struct Pair {
  double plugin, peer, low, high;
};
// Both times are per call, so the sides may run different numbers of calls per round. The ratio
// Report prints is that of the two medians, not the median of the ratios; it still lies between
// low and high, since no round's ratio lies outside them.
Pair Compare(const std::function<void()>& plugin, const std::function<void()>& peer) {
  const int a = CallsPerRound(plugin), b = CallsPerRound(peer);
  std::vector<double> ours, theirs, ratios;
  for (int r = 0; r < (gQuick ? 3 : gRounds); ++r) {
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs the plug-in first, round 1 the peer first, and so on, so that neither side
      // regularly gains from running second or suffers from a drift in the machine's speed.
      const bool pluginNow = (r + k) % 2 == 0;
      const auto& call = pluginNow ? plugin : peer;
      const int n = pluginNow ? a : b;
      const auto start = Clock::now();
      for (int i = 0; i < n; ++i) call();
      (pluginNow ? ours : theirs).push_back(std::chrono::duration<double>(Clock::now() - start).count() / n);
    }
    // Both lists have just gained this round's figure, so the ratio compares times taken right
    // after each other.
    ratios.push_back(theirs.back() / ours.back());
  }
  return {Median(ours), Median(theirs), *std::min_element(ratios.begin(), ratios.end()),
          *std::max_element(ratios.begin(), ratios.end())};
}

// Whole units, rounded down: 16 gives "16 B", 64 << 20 gives "64 MiB", and 1536 would give "1
// KiB". The sizes measured here are powers of two, so nothing is lost.
std::string Size(size_t bytes) {
  if (bytes >= (1u << 20)) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " B";
}

// Expects a time of zero or more; a negative one would be printed in nanoseconds whatever its
// size. Report therefore takes the difference the positive way round and puts the sign in front
// itself. There is no unit above ms: half a second is "500.00 ms".
std::string Time(double seconds) {
  char text[32];
  if (seconds < 1e-6) {
    std::snprintf(text, sizeof text, "%.0f ns", seconds * 1e9);
  } else if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

// One line: what, size, plug-in, peer, speed ratio (peer / plug-in, above
// 1 the plug-in is faster) with its spread, the difference, and the goal.
// A goal is a lowest ratio ("ratio") or a largest difference ("within").
struct Goal {
  // Both members left at 0 mean no goal, and the last column stays empty. When both are set, ratio
  // alone is judged.
  double ratio = 0;
  double within = 0;  // seconds
};
// With 1.10 ms for the plug-in and 1.00 ms for the peer, the ratio is 0.909x, the difference
// +100.00 us, and a goal of 0.9 is met. The goal is judged on the unrounded times, so a line can
// show a ratio that looks equal to the goal and still miss it.
void Report(const std::string& what, const std::string& size, double plugin, double peer, double low, double high,
            Goal goal) {
  std::string g;
  char text[64];
  if (goal.ratio > 0) {
    std::snprintf(text, sizeof text, ">= %.2fx %s", goal.ratio, peer / plugin >= goal.ratio ? "met" : "MISSED");
    g = text;
  } else if (goal.within > 0) {
    std::snprintf(text, sizeof text, "<= %s over %s", Time(goal.within).c_str(),
                  plugin - peer <= goal.within ? "met" : "MISSED");
    g = text;
  }
  std::printf("%-34s %8s %12s %12s %7.3fx %5.2f-%-5.2f %13s   %s\n", what.c_str(), size.c_str(), Time(plugin).c_str(),
              Time(peer).c_str(), peer / plugin, low, high,
              (plugin >= peer ? "+" + Time(plugin - peer) : "-" + Time(peer - plugin)).c_str(), g.c_str());
  // Shows each line as soon as it is measured, also when the output goes to a pipe or a file; the
  // large sizes take a while.
  std::fflush(stdout);
}
void Report(const std::string& what, const std::string& size, const Pair& p, Goal goal) {
  Report(what, size, p.plugin, p.peer, p.low, p.high, goal);
}
// For the whole-file timings, which keep one best time per side: there is no spread, so the one
// ratio stands for both the lowest and the highest.
void Report(const std::string& what, const std::string& size, double plugin, double peer, Goal goal) {
  Report(what, size, plugin, peer, peer / plugin, peer / plugin, goal);
}

// Test bytes from a xorshift generator, the low byte of each state. The start value is fixed, so
// every run measures the same data, and must not be 0, which would stay 0 for ever. A shorter
// pattern is the beginning of a longer one.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// Seconds the program took, from start to exit.
double RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp wants pointers to non-const char. They point into the strings of argv, which must
  // stay alive until the call; the null pointer after them ends the list.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the program's standard output away, so that its digest lines don't land in the table.
  // Its error messages still appear.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) return 0;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The lowest time is kept because other work on the machine can only lengthen a run. n must be at
// least 1, or the start value comes back.
double BestOf(int n, const std::function<double()>& once) {
  double best = 1e30;
  for (int i = 0; i < n; ++i) best = std::min(best, once());
  return best;
}

// Repeats one chunk of 1 MiB and shortens the last write: 2.5 MiB are written as 1, 1 and 0.5. The
// stream closes on return, so the file is complete before anyone reads it.
void WriteFile(const std::string& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  const std::string chunk = Pattern(1 << 20);
  for (size_t done = 0; done < size; done += chunk.size()) {
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
  }
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

// Takes over the reference it is given and releases it at the end of the scope. Don't copy one:
// both copies would release the same reference.
struct Owned {
  explicit Owned(REALobject o) : object(o) {}
  ~Owned() { ObjectSpace::Unlock(object); }
  REALobject object;
};

// Measures hashing from memory at several sizes, then of a whole file. The digest object, the
// context and the fetched algorithm are made once and reused, so that only the work of each call
// is timed.
void HashBenchmarks() {
  auto hash = Bind<REALstring(REALstring)>("SHA512KZQ.Hash(data as string) as string");
  auto sha512 = Bind<REALobject()>("DigestKZQ.SHA512 as DigestKZQ");
  auto clear = Bind<void(REALobject)>("DigestKZQ.Clear");
  auto process = Bind<void(REALobject, REALobject)>("DigestKZQ.Process(data as memoryblock)");
  auto final = Bind<REALobject(REALobject)>("DigestKZQ.Final as memoryblock");
  Owned digest(sha512());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA512", nullptr);

  std::printf("\n%-34s %8s %12s %12s %8s %-11s %13s   %s\n", "SHA-512", "size", "plug-in", "direct", "speed",
              "spread", "difference", "goal");
  for (size_t size : {size_t{16}, size_t{1024}, size_t{1} << 20, size_t{64} << 20}) {
    if (gQuick && size > (1u << 20)) continue;
    const std::string data = Pattern(size);
    kzq::StringRef s(data, 0xFFFF);
    unsigned char md[64];
    const auto direct = [&] {
      unsigned int n = 0;
      EVP_DigestInit_ex2(ctx, fetched, nullptr);
      EVP_DigestUpdate(ctx, data.data(), data.size());
      EVP_DigestFinal_ex(ctx, md, &n);
    };
    Goal goal;
    // For 16 bytes the cost of the call itself outweighs the hashing, so the goal is a difference
    // of at most 300 ns; for 64 MiB it is a ratio. The sizes between are shown without a goal, and
    // a quick run has no ratio goal here, as it skips 64 MiB.
    if (size == 16) goal.within = 300e-9;
    if (size == (64u << 20)) goal.ratio = 0.95;
    Report("SHA512KZQ.Hash", Size(size), Compare([&] { kzq::UnlockString(hash(s.get())); }, direct), goal);

    Owned block(kzq::NewMemoryBlock(std::string_view(data)));
    Report("DigestKZQ Clear/Process/Final", Size(size), Compare([&] {
             clear(digest.object);
             process(digest.object, block.object);
             ObjectSpace::Unlock(final(digest.object));
           }, direct), Goal{});
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(fetched);

  const size_t fileSize = gQuick ? (size_t{16} << 20) : (size_t{512} << 20);
  const std::string path = gFolder + "/kzq-bench-hash.bin";
  WriteFile(path, fileSize);
  auto hashFile =
      Bind<REALstring(REALobject, bool)>("SHA512KZQ.HashFile(file as folderitem, hex as boolean) as string");
  Owned file(kzq::NewFolderItem(path));
  RunProgram({"openssl", "dgst", "-sha512", path});  // the file is read once into the cache
  const int rounds = gQuick ? 2 : 5;
  // The timing covers only the call, while the openssl figure also holds its process start; the
  // large file keeps that share small.
  const double plugin = BestOf(rounds, [&] {
    const auto start = Clock::now();
    kzq::UnlockString(hashFile(file.object, true));
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  const double tool = BestOf(rounds, [&] { return RunProgram({"openssl", "dgst", "-sha512", path}); });
  std::printf("\n%-34s %8s %12s %12s %8s %-11s %13s   %s\n", "Whole file (best of rounds)", "size", "plug-in",
              "openssl", "speed", "", "difference", "goal");
  Report("SHA512KZQ.HashFile", Size(fileSize), plugin, tool, Goal{0.9, 0});
  std::remove(path.c_str());
}

void CipherBenchmarks() {
  auto named = Bind<REALobject()>("CipherKZQ.aes_128_cbc as CipherKZQ");
  auto encryptInit = Bind<void(REALobject, REALobject, REALobject)>(
      "CipherKZQ.EncryptInit(key as memoryblock, IV as memoryblock = nil)");
  auto decryptInit = Bind<void(REALobject, REALobject, REALobject)>(
      "CipherKZQ.DecryptInit(key as memoryblock, IV as memoryblock = nil)");
  auto processMemory =
      Bind<REALobject(REALobject, REALobject)>("CipherKZQ.ProcessMemory(data as memoryblock) as MemoryBlock");
  auto finalize = Bind<REALobject(REALobject)>("CipherKZQ.FinalizeAsMemory as memoryblock");
  auto processFile = Bind<bool(REALobject, REALobject, REALobject)>(
      "CipherKZQ.ProcessFile(InputFile as FolderItem, OutputFile as FolderItem) as boolean");
  Owned cipher(named());
  // The IV is bytes 16 to 31 of the pattern. Pattern(16) would give the key's own bytes again.
  const std::string keyBytes = Pattern(16), ivBytes = Pattern(32).substr(16);
  Owned key(kzq::NewMemoryBlock(std::string_view(keyBytes))), iv(kzq::NewMemoryBlock(std::string_view(ivBytes)));
  const auto* k = reinterpret_cast<const unsigned char*>(keyBytes.data());
  const auto* v = reinterpret_cast<const unsigned char*>(ivBytes.data());

  std::printf("\n%-34s %8s %12s %12s %8s %-11s %13s   %s\n", "AES-128-CBC", "size", "plug-in", "direct", "speed",
              "spread", "difference", "goal");
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  const size_t size = gQuick ? (size_t{1} << 20) : (size_t{64} << 20);
  const std::string data = Pattern(size);
  Owned block(kzq::NewMemoryBlock(std::string_view(data)));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The direct calls make their output buffer per call, as a caller must.
  const auto direct = [&](bool encrypt, const std::string& in) {
    // Padding adds 1 to 16 bytes, so 1024 bytes seal to 1040; the 32 spare bytes cover that.
    // EVP_CipherFinal_ex writes behind the n bytes of the update.
    auto* out = static_cast<unsigned char*>(std::malloc(in.size() + 32));
    int n = 0, m = 0;
    EVP_CipherInit_ex2(ctx, aes, k, v, encrypt ? 1 : 0, nullptr);
    EVP_CipherUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out + n, &m);
    std::free(out);
  };
  std::vector<size_t> sizes = {size_t{1} << 10, size_t{1} << 20};
  // In a quick run size is 1 MiB and already in the list, so it is not measured twice. The goal
  // below applies to the largest size either way.
  if (size > sizes.back()) sizes.push_back(size);
  for (size_t n : sizes) {
    const std::string part = data.substr(0, n);
    Owned partBlock(kzq::NewMemoryBlock(std::string_view(part)));
    Report("CipherKZQ encrypt", Size(n), Compare([&] {
             encryptInit(cipher.object, key.object, iv.object);
             ObjectSpace::Unlock(processMemory(cipher.object, partBlock.object));
             ObjectSpace::Unlock(finalize(cipher.object));
           }, [&] { direct(true, part); }), Goal{n == size ? 0.9 : 0, 0});
  }

  // Makes the input for decryption. The block from the finalize holds the padding and must be
  // appended, or decryption could not end properly: 64 MiB become 64 MiB and 16 bytes.
  encryptInit(cipher.object, key.object, iv.object);
  Owned sealedPart(processMemory(cipher.object, block.object));
  Owned sealedLast(finalize(cipher.object));
  std::string sealed(reinterpret_cast<const char*>(kzq::MemoryBlockBytes(sealedPart.object)),
                     static_cast<size_t>(kzq::MemoryBlockSize(sealedPart.object)));
  sealed.append(reinterpret_cast<const char*>(kzq::MemoryBlockBytes(sealedLast.object)),
                static_cast<size_t>(kzq::MemoryBlockSize(sealedLast.object)));
  Owned sealedBlock(kzq::NewMemoryBlock(std::string_view(sealed)));
  Report("CipherKZQ decrypt", Size(size), Compare([&] {
           decryptInit(cipher.object, key.object, iv.object);
           ObjectSpace::Unlock(processMemory(cipher.object, sealedBlock.object));
           ObjectSpace::Unlock(finalize(cipher.object));
         }, [&] { direct(false, sealed); }), Goal{0.9, 0});

  // AESKZQ against the same low-level call, between the same blocks.
  auto setKey =
      Bind<bool(REALobject, REALobject, int32_t)>("AESKZQ.SetKey(key as memoryblock, bits as integer) as boolean");
  auto encryptCBC = Bind<void(REALobject, REALobject, int32_t, REALobject, REALobject, int32_t, int32_t)>(
      "AESKZQ.EncryptCBC(input as memoryblock, length as integer, iv as memoryblock, output as memoryblock, "
      "inputOffset as integer, outputOffset as integer)");
  auto encryptBlock = Bind<void(REALobject, REALobject, REALobject, int32_t, int32_t)>(
      "AESKZQ.EncryptBlock(input as memoryblock, output as memoryblock, inputOffset as integer, outputOffset as "
      "integer)");
  Owned aesObject(ObjectSpace::Get().NewInstance("AESKZQ"));
  setKey(aesObject.object, key.object, 128);
  AES_KEY schedule;
  AES_set_encrypt_key(k, 128, &schedule);
  // As large as the input: these calls add no padding, and size is a multiple of the 16-byte
  // block.
  Owned output(kzq::NewMemoryBlock(static_cast<int64_t>(size)));
  Owned chain(kzq::NewMemoryBlock(std::string_view(ivBytes)));
  // AES_cbc_encrypt writes the last cipher block back into its IV, so it gets a copy of its own.
  // ivBytes must stay as it is, because the whole-file runs below still read it through v.
  unsigned char chainDirect[16];
  std::memcpy(chainDirect, v, 16);
  Report("AESKZQ.EncryptCBC", Size(size), Compare([&] {
           encryptCBC(aesObject.object, block.object, static_cast<int32_t>(size), chain.object, output.object, 0, 0);
         }, [&] {
           AES_cbc_encrypt(kzq::MemoryBlockBytes(block.object), kzq::MemoryBlockBytes(output.object), size, &schedule,
                           chainDirect, AES_ENCRYPT);
         }), Goal{0.9, 0});
  Report("AESKZQ.EncryptBlock", "16 B", Compare([&] { encryptBlock(aesObject.object, block.object, output.object, 0, 0); },
                                              [&] {
                                                AES_encrypt(kzq::MemoryBlockBytes(block.object),
                                                            kzq::MemoryBlockBytes(output.object), &schedule);
                                              }), Goal{});

  // Whole files: the plug-in, the same loop over EVP in this process, and openssl enc.
  const size_t fileSize = gQuick ? (size_t{16} << 20) : (size_t{512} << 20);
  const std::string in = gFolder + "/kzq-bench-plain.bin", out = gFolder + "/kzq-bench-sealed.bin";
  WriteFile(in, fileSize);
  Owned inFile(kzq::NewFolderItem(in)), outFile(kzq::NewFolderItem(out));
  const int rounds = gQuick ? 2 : 5;
  const double plugin = BestOf(rounds, [&] {
    const auto start = Clock::now();
    encryptInit(cipher.object, key.object, iv.object);
    processFile(cipher.object, inFile.object, outFile.object);
    ObjectSpace::Unlock(finalize(cipher.object));
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  const double loop = BestOf(rounds, [&] {
    const auto start = Clock::now();
    FILE* fi = std::fopen(in.c_str(), "rb");
    FILE* fo = std::fopen(out.c_str(), "wb");
    // An update can return more than it was given, as bytes held back from the call before come
    // with it, hence the spare room. Each piece is written before the next call reuses the buffer.
    std::vector<unsigned char> a(1 << 20), b((1 << 20) + 32);
    int n = 0;
    EVP_CipherInit_ex2(ctx, aes, k, v, 1, nullptr);
    for (size_t r; (r = std::fread(a.data(), 1, a.size(), fi)) > 0;) {
      EVP_CipherUpdate(ctx, b.data(), &n, a.data(), static_cast<int>(r));
      std::fwrite(b.data(), 1, static_cast<size_t>(n), fo);
    }
    EVP_CipherFinal_ex(ctx, b.data(), &n);
    std::fwrite(b.data(), 1, static_cast<size_t>(n), fo);
    std::fclose(fi);
    std::fclose(fo);
    return std::chrono::duration<double>(Clock::now() - start).count();
  });
  const double tool = BestOf(rounds, [&] {
    // Given the key and IV themselves in hex, openssl derives nothing from a password and does the
    // same encryption as the other two.
    return RunProgram({"openssl", "enc", "-aes-128-cbc", "-K", Hex(k, 16), "-iv", Hex(v, 16), "-in", in, "-out", out});
  });
  std::printf("\n%-34s %8s %12s %12s %8s %-11s %13s   %s\n", "Whole file, AES-128-CBC (best)", "size", "plug-in",
              "peer", "speed", "", "difference", "goal");
  Report("ProcessFile vs EVP loop", Size(fileSize), plugin, loop, Goal{0.9, 0});
  Report("ProcessFile vs openssl enc", Size(fileSize), plugin, tool, Goal{0.9, 0});
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(aes);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      gQuick = true;
    } else if (a == "--rounds" && i + 1 < argc) {
      // Text that is no number reads as 0 and so becomes 1 round.
      gRounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--folder" && i + 1 < argc) {
      gFolder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: OpenSSLBench [--quick] [--folder DIR]\n");
      return 2;
    }
  }
  kzq::Host& host = kzq::Host::Get();
  // Has to come before the benchmarks, whose Bind calls look up the plug-in's members by their
  // declarations.
  host.LoadPluginsOrExit({std::string(KZQ_PLUGIN_DIR) + "/libKZQOpenSSL.linuxintel64"});
  // Printed before and after the benchmarks, so that a reader can tell whether other work on the
  // machine may have disturbed the figures. The zeros stay if the system gives no load average.
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("OpenSSL plug-in against direct calls (%s); speed = peer time / plug-in time; load average %.2f %.2f "
              "%.2f on %ld cores\n",
              OpenSSL_version(OPENSSL_VERSION), load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
  HashBenchmarks();
  CipherBenchmarks();
  getloadavg(load, 3);
  std::printf("\nload average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  return 0;
}
