#include "farcall/tl_utils.h"

namespace TLRuntime {
namespace Utils {

std::string GetBuildVersion() { return "4.10.04065"; }

std::string GetBuildTag() { return std::string(); }

}  // namespace Utils
}  // namespace TLRuntime
