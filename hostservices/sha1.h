// SHA-1 through OpenSSL's EVP interface, for every digest the module takes (the UDID, the machine
// identifier, the exported GetSHA1Hash). The algorithm is fetched once per process and each
// thread keeps one digest context, so a digest of a few bytes costs no look-up and no allocation.
//
// Thread rule: safe from any thread.
#ifndef HOSTSERVICES_SHA1_H
#define HOSTSERVICES_SHA1_H

#include <cstddef>

namespace tl {

constexpr size_t kSha1Size = 20;

// Where a digest failed; each caller words its own message from it.
enum class Sha1Failure {
  kNone,
  kContext,  // no digest context (or the algorithm is not available)
  kInit,
  kUpdate,
  kFinal,
  kLength,   // the digest came back with another length than SHA-1's
};

// The SHA-1 of `size` bytes at `data` (null only with size 0) into `digest`. Never throws.
Sha1Failure ComputeSha1(const void* data, size_t size, unsigned char (&digest)[kSha1Size]) noexcept;

}  // namespace tl

#endif
