/*
 * One template does the bounded copy for both narrow and wide text, and the public functions only
 * choose the character type.
 */
#include "hostservices/safe_string.h"

#include <cstring>
#include <cwchar>

namespace tl {
namespace {

template <typename Char>
size_t Length(const Char* s) {
  size_t n = 0;
  while (s[n] != Char(0)) ++n;
  return n;
}

template <typename Char>
size_t BoundedCopy(Char* destination, const Char* source, size_t size) {
  // A null source counts as empty text.
  if (source == nullptr) {
    if (destination != nullptr && size > 0) destination[0] = Char(0);
    return 0;
  }
  const size_t length = Length(source);
  if (destination == nullptr || size == 0) return length;
  // With size 4, "abcdef" is stored as "abc" and the result is 6.
  const size_t n = length < size - 1 ? length : size - 1;
  // memmove allows the two buffers to overlap.
  std::memmove(destination, source, n * sizeof(Char));
  destination[n] = Char(0);
  return length;
}

}  // namespace

size_t safe_strlcpyA(char* destination, const char* source, size_t size) {
  return BoundedCopy(destination, source, size);
}

size_t safe_strlcpyW(wchar_t* destination, const wchar_t* source, size_t size) {
  return BoundedCopy(destination, source, size);
}

size_t safe_strnlenW(const wchar_t* text, size_t maximum) {
  if (text == nullptr) return 0;
  // The limit is tested before the read, so text[maximum] is never touched.
  size_t n = 0;
  while (n < maximum && text[n] != L'\0') ++n;
  return n;
}

}  // namespace tl
