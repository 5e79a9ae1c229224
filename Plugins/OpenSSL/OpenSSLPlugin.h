// The OpenSSL plug-in's parts as the start routine registers them, and the
// small helpers its members share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/Definitions.h"
#include "Support/HostInterface.h"

namespace kzq {

// Bytes as a host string without text encoding (0xFFFF); nil for none.
REALstring BytesString(const void* bytes, size_t length);
// Up to 64 bytes (a digest) as upper-case hexadecimal text in ASCII, high
// nibble first; nil for none.
REALstring HexString(const unsigned char* bytes, size_t length);
// A digest as OpenSSL's providers implement it, fetched once per process:
// the fetched form of one of OpenSSL's built-in digests (EVP_sha512() ...),
// or the digest itself where there is none (the digests supplied here).
// Contexts started with it skip the look-up by name that a built-in
// digest costs on every start.
const struct evp_md_st* FetchedDigest(const struct evp_md_st* digest);

// One-shot digests of the hash classes, through EVP with the fetched
// algorithm and a context kept per thread.
enum class OneShotDigest { kSHA1, kSHA256, kSHA512 };
void DigestOnce(OneShotDigest which, const void* data, size_t length, unsigned char* md);

// Raises `className` with `message` in ASCII and error number 0.
void RaiseWithMessage(const char* className, const char* message);

// Initialises OpenSSL for the plug-in. The configuration file stays unread in
// every mode. In a built application every cipher, digest and error text of
// OpenSSL and of the SSL library is loaded, and the algorithms the plug-in
// supplies itself are added by name; otherwise none are loaded, so that
// lookups by name find nothing and error texts stay numeric. Both modes load
// OpenSSL's "default" and "legacy" providers, which stay loaded until the
// process exits.
void StartOpenSSL(bool builtApplication);

}  // namespace kzq
