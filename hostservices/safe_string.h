// Bounded string copies of the host library. Sizes count elements of the destination.
#ifndef HOSTSERVICES_SAFE_STRING_H
#define HOSTSERVICES_SAFE_STRING_H

#include <cstddef>

namespace tl {

// Copies at most size - 1 bytes and always terminates (when size > 0). Answers strlen(source),
// so a result >= size tells that the copy was cut.
size_t safe_strlcpyA(char* destination, const char* source, size_t size);
size_t safe_strlcpyW(wchar_t* destination, const wchar_t* source, size_t size);
// The length of `text`, but at most `maximum`; 0 for null.
size_t safe_strnlenW(const wchar_t* text, size_t maximum);

}  // namespace tl

#endif
