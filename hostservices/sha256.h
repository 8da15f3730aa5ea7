// SHA-256 through OpenSSL's EVP interface: a report's identity, from the client's ledger and
// store to the receiver's database. Bytes may come whole or in parts, each given as it comes: a
// file's digest made while each piece it is read in is still in the cache, or a text's that is
// written from pieces in separate buffers, without joining them first.
//
// Thread rule: one Sha256Parts per thread; the free functions are safe from any thread.
#ifndef HOSTSERVICES_SHA256_H
#define HOSTSERVICES_SHA256_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tl {

class Sha256Parts {
 public:
  Sha256Parts();
  ~Sha256Parts();
  Sha256Parts(const Sha256Parts&) = delete;
  Sha256Parts& operator=(const Sha256Parts&) = delete;

  void Add(const void* data, size_t size);
  // Ends the digest: 64 lower-case hexadecimal digits, or "" when a step failed.
  std::string Hex();

 private:
  EVP_MD_CTX* context_;  // owned; null when it could not be made
  bool failed_ = false;
};

// SHA-256 of `size` bytes at `data` (null only with size 0) as 64 lower-case hexadecimal digits;
// empty when a digest step fails. Throws only std::bad_alloc.
std::string Sha256Hex(const void* data, size_t size);

// SHA-256 of the pieces one after the other, as one text: the digest of the bytes they make.
std::string Sha256Hex(const std::vector<std::string_view>& pieces);

}  // namespace tl

#endif
