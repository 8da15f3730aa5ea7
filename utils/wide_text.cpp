// Wide text to the multibyte encoding (UTF-8 on this platform).
#include <cstdint>

#include "farcall/tl_utils.h"
#include "platform/text_conversion.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

// Callers rely on it: a converted size of exactly 65533 bytes answers a failure, as on every
// platform the module runs on.
constexpr size_t kUnconvertibleCount = 65533;

}  // namespace

TL_STATUSCODE WideCharToMBLength(const std::wstring& text, unsigned int& length) {
  length = 0;
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    if (text.empty()) return TL_STATUS_SUCCESS;
    const size_t bytes = platform::WideToUtf8(text).size();
    if (bytes == 0 || bytes == kUnconvertibleCount || bytes > UINT32_MAX) return TL_STATUS_FAILURE;
    length = static_cast<unsigned int>(bytes);
    return TL_STATUS_SUCCESS;
  });
}

TL_STATUSCODE WideCharToMBCS(const std::wstring& text, std::string& out) {
  return utils_internal::NoThrow(TL_STATUS_FAILURE, [&] {
    const std::string converted = platform::WideToUtf8(text.substr(0, text.find(L'\0')));
    // Counted with the terminator, as the conversion call counts.
    const size_t bytes = converted.size() + 1;
    if (bytes == kUnconvertibleCount) return TL_STATUS_FAILURE;
    out = converted;
    return TL_STATUS_SUCCESS;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
