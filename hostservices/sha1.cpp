#include "hostservices/sha1.h"

#include <openssl/evp.h>

#include <memory>

namespace tl {
namespace {

struct AlgorithmFree {
  void operator()(EVP_MD* algorithm) const { EVP_MD_free(algorithm); }
};

// Fetched once and kept while the library is loaded (freed when it is unloaded): OpenSSL 3
// otherwise looks the algorithm up in its provider store at every initialisation, which costs
// more than digesting a few bytes.
const EVP_MD* Sha1Algorithm() {
  static const std::unique_ptr<EVP_MD, AlgorithmFree> algorithm(
      EVP_MD_fetch(nullptr, "SHA1", nullptr));
  return algorithm.get();
}

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One context per thread, initialised afresh for each digest (which reuses its state).
EVP_MD_CTX* ThreadContext() {
  thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  return context.get();
}

}  // namespace

Sha1Failure ComputeSha1(const void* data, size_t size, unsigned char (&digest)[kSha1Size]) noexcept {
  const EVP_MD* algorithm = Sha1Algorithm();
  EVP_MD_CTX* context = ThreadContext();
  if (algorithm == nullptr || context == nullptr) return Sha1Failure::kContext;
  if (EVP_DigestInit_ex2(context, algorithm, nullptr) != 1) return Sha1Failure::kInit;
  if (EVP_DigestUpdate(context, data, size) != 1) return Sha1Failure::kUpdate;
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return Sha1Failure::kFinal;
  return length == kSha1Size ? Sha1Failure::kNone : Sha1Failure::kLength;
}

}  // namespace tl
