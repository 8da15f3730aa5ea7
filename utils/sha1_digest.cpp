// The raw SHA-1 digest through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <memory>

#include "farcall/tl_utils.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {

TL_STATUSCODE GetSHA1Hash(const unsigned char* data, unsigned int count, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (data == nullptr) return TL_STATUS_INVALID_ARGUMENT;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                     &EVP_MD_CTX_free);
    if (!context) return TL_STATUS_FAILURE;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int digestLength = 0;
    if (EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data, count) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) {
      return TL_STATUS_FAILURE;
    }
    out.assign(reinterpret_cast<const char*>(digest), digestLength);
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
