#include "hostservices/sha256.h"

#include <openssl/evp.h>

#include "hostservices/hex_text.h"

namespace tl {

std::string Sha256Hex(const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int length = 0;
  std::string hex;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1) {
    AppendHex(digest, length, hex);
  }
  return hex;
}

}  // namespace tl
