// The raw SHA-1 digest (hostservices' one SHA-1).
#include "farcall/tl_utils.h"
#include "hostservices/sha1.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {

// A null `data` is refused even with a count of 0. `out` is replaced only on success and holds raw
// bytes, not hex; they may include zeros, so it is assigned with an explicit length.
TL_STATUSCODE GetSHA1Hash(const unsigned char* data, unsigned int count, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (data == nullptr) return TL_STATUS_INVALID_ARGUMENT;
    unsigned char digest[tl::kSha1Size];
    if (tl::ComputeSha1(data, count, digest) != tl::Sha1Failure::kNone) return TL_STATUS_FAILURE;
    out.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
