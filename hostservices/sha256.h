// SHA-256 through OpenSSL's EVP interface: a report's identity, from the client's ledger and
// store to the receiver's database.
//
// Thread rule: safe from any thread.
#ifndef HOSTSERVICES_SHA256_H
#define HOSTSERVICES_SHA256_H

#include <cstddef>
#include <string>

namespace tl {

// SHA-256 of `size` bytes at `data` (null only with size 0) as 64 lower-case hexadecimal digits;
// empty when a digest step fails. Throws only std::bad_alloc.
std::string Sha256Hex(const void* data, size_t size);

}  // namespace tl

#endif
