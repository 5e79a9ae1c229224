// Message digests that the installed OpenSSL no longer carries, supplied as
// OpenSSL digest methods so that the EVP digest functions and the lookup by
// name work with them as with OpenSSL's own:
//   SHA-0 ("SHA"), made by EVP_sha;
//   SHA-1 under the DSA-with-SHA name ("DSA-SHA", also "DSS"), made by EVP_dss;
//   SHA-1 under the DSA name ("DSA", also "DSS1" and "DSA-SHA1"), made by EVP_dss1;
//   MDC-2 ("MDC2"), made by EVP_mdc2.
#pragma once

#include <openssl/evp.h>

namespace kzq {

// Each digest is made on first use and lives as long as the process; it works
// with EVP_DigestInit_ex whether or not its names are registered. Null only
// when OpenSSL could not allocate it.
const EVP_MD* EVP_sha();
const EVP_MD* EVP_dss();
const EVP_MD* EVP_dss1();
const EVP_MD* EVP_mdc2();

// Adds the digests above to OpenSSL's table of digest names, after OpenSSL's
// own, so that EVP_get_digestbyname finds them (names are looked up without
// regard to letter case). Safe to call more than once and from any thread.
void RegisterLegacyDigests();

}  // namespace kzq
