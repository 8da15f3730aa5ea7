#include "farcall/store/leading_number.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cwchar>

int32_t LeadingInt32(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);  // saturates at 64 bits
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t LeadingUint32(const std::string& text) {
  return static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

bool ParseWholeUint32(const std::string& text, uint32_t& value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}
