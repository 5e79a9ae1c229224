// Ciphers that the installed OpenSSL no longer carries, supplied as OpenSSL
// cipher methods so that the EVP cipher functions and the lookup by name work
// with them as with OpenSSL's own:
//   RC5-32 with 12 rounds by default and a 16-byte default key of variable
//   length, in CBC ("RC5-CBC", also "RC5"), ECB ("RC5-ECB"), 64-bit CFB
//   ("RC5-CFB") and 64-bit OFB ("RC5-OFB"); EVP_CTRL_GET_RC5_ROUNDS reports
//   the rounds, EVP_CTRL_SET_RC5_ROUNDS takes 8, 12 or 16 and refuses any
//   other count; the rounds apply from the next key set-up on;
//   IDEA with a 16-byte key, in CBC ("IDEA-CBC", also "IDEA"), ECB
//   ("IDEA-ECB"), 64-bit CFB ("IDEA-CFB") and 64-bit OFB ("IDEA-OFB").
// Each also answers to the name of its maker below without the "EVP_"
// ("rc5_32_12_16_cbc", "idea_cfb64", ...).
#pragma once

#include <openssl/evp.h>

namespace kzq {

// Each cipher is made on first use and lives as long as the process; it works
// with EVP_CipherInit_ex whether or not its names are registered. Null only
// when OpenSSL could not allocate it.
const EVP_CIPHER* EVP_rc5_32_12_16_cbc();
const EVP_CIPHER* EVP_rc5_32_12_16_ecb();
const EVP_CIPHER* EVP_rc5_32_12_16_cfb64();
const EVP_CIPHER* EVP_rc5_32_12_16_ofb();
const EVP_CIPHER* EVP_idea_ecb();
const EVP_CIPHER* EVP_idea_cfb64();
const EVP_CIPHER* EVP_idea_ofb();
const EVP_CIPHER* EVP_idea_cbc();

// Adds the ciphers above to OpenSSL's table of cipher names, after OpenSSL's
// own, so that EVP_get_cipherbyname finds them (names are looked up without
// regard to letter case). Safe to call more than once and from any thread.
void RegisterLegacyCiphers();

}  // namespace kzq
