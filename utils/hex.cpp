/*
 * Turns bytes into hex text, and hex text into a wide string with one character of value 0 to 255
 * for each pair of digits. Decoding never rejects its input: "4G" gives 0x40, so a caller that
 * needs strict hex must check it first.
 */
#include "farcall/tl_utils.h"
#include "hostservices/hex_text.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

int HexDigitValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return 0;  // not a digit: counts as 0
}

}  // namespace

std::string EncodeToHex(const std::string& bytes) {
  return utils_internal::NoThrow(std::string(), [&] {
    std::string text;
    tl::AppendHex(bytes.data(), bytes.size(), text);
    return text;
  });
}

std::wstring EncodeHexToByte(const std::wstring& hex) {
  return utils_internal::NoThrow(std::wstring(), [&] {
    std::wstring bytes;
    bytes.reserve((hex.size() + 1) / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
      const int high = HexDigitValue(hex[i]);
      // An odd last digit is the high half of its byte: "ABC" gives 0xAB, 0xC0.
      const int low = i + 1 < hex.size() ? HexDigitValue(hex[i + 1]) : 0;
      bytes.push_back(static_cast<wchar_t>(high << 4 | low));
    }
    return bytes;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
