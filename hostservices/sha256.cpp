/*
 * Digests bytes in one call or through a context fed piece by piece, where the first failed step
 * latches failed_ and turns the final result into an empty string.
 */
#include "hostservices/sha256.h"

#include <openssl/evp.h>

#include "hostservices/hex_text.h"

namespace tl {

Sha256Parts::Sha256Parts() : context_(EVP_MD_CTX_new()) {
  failed_ = context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1;
}

// OpenSSL's free accepts null, so a failed allocation needs no check here.
Sha256Parts::~Sha256Parts() { EVP_MD_CTX_free(context_); }

void Sha256Parts::Add(const void* data, size_t size) {
  if (!failed_ && EVP_DigestUpdate(context_, data, size) != 1) failed_ = true;
}

// Works once: a second call returns "", and a later Add does nothing.
std::string Sha256Parts::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  const bool ended = !failed_ && EVP_DigestFinal_ex(context_, digest, &length) == 1;
  failed_ = true;  // ended either way: nothing more to add or give
  if (!ended) return std::string();
  std::string hex;
  AppendHex(digest, length, hex);
  return hex;
}

std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  std::string hex;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1) {
    AppendHex(digest, length, hex);
  }
  return hex;
}

std::string Sha256Hex(const std::vector<std::string_view>& pieces) {
  Sha256Parts digest;
  // Order counts but boundaries do not: {"ab", "c"} digests like {"abc"}. An empty list gives the
  // digest of zero bytes, not "".
  for (const std::string_view piece : pieces) digest.Add(piece.data(), piece.size());
  return digest.Hex();
}

}  // namespace tl
