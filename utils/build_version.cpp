/*
 * Hands out the version string that farcall/version.h defines, and an empty build tag.
 */
#include "farcall/tl_utils.h"
#include "farcall/version.h"

namespace TLRuntime {
namespace Utils {

std::string GetBuildVersion() { return FARCALL_BUILD_VERSION; }

std::string GetBuildTag() { return std::string(); }

}  // namespace Utils
}  // namespace TLRuntime
