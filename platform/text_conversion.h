// Conversions between wide (UTF-32 wchar_t) text and the process's multibyte encoding, which
// this build treats as UTF-8. Every conversion of the module goes through these two functions.
#ifndef PLATFORM_TEXT_CONVERSION_H
#define PLATFORM_TEXT_CONVERSION_H

#include <string>

namespace platform {

// Invalid code points (surrogates, values above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
// Malformed sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(const std::string& utf8);

}  // namespace platform

#endif
