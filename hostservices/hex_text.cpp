/*
 * Both AppendHex overloads share one template that grows the text once and then fills in the
 * digits, high half of each byte first.
 */
#include "hostservices/hex_text.h"

namespace tl {
namespace {

template <typename Text>
void AppendDigits(const void* bytes, size_t size, Text& text, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* in = static_cast<const unsigned char*>(bytes);
  const size_t start = text.size();
  // Existing text is kept: 3 characters plus 2 bytes make 7, with writing from index 3.
  text.resize(start + 2 * size);
  auto* out = &text[start];
  for (size_t i = 0; i < size; ++i) {
    // 0x3F gives digits[3], then digits[15].
    out[2 * i] = static_cast<typename Text::value_type>(digits[in[i] >> 4]);
    out[2 * i + 1] = static_cast<typename Text::value_type>(digits[in[i] & 0x0F]);
  }
}

}  // namespace

void AppendHex(const void* bytes, size_t size, std::string& text, HexCase letters) {
  AppendDigits(bytes, size, text, letters);
}

void AppendHex(const void* bytes, size_t size, std::wstring& text, HexCase letters) {
  AppendDigits(bytes, size, text, letters);
}

}  // namespace tl
