// Conversions between wide (UTF-32 wchar_t) text and the process's multibyte encoding, which
// this build treats as UTF-8. Every conversion of the module goes through these functions.
#ifndef PLATFORM_TEXT_CONVERSION_H
#define PLATFORM_TEXT_CONVERSION_H

#include <string>

namespace platform {

// Invalid code points (surrogates, values above U+10FFFF) become U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
// Malformed sequences become U+FFFD, one per offending byte.
std::wstring Utf8ToWide(const std::string& utf8);

// File names are any bytes on Linux, so names convert losslessly: valid UTF-8 is decoded as
// usual, and each byte outside a valid sequence becomes U+DC00 plus the byte (U+DC80..U+DCFF,
// code points that UTF-8 never decodes to). WideToName restores those bytes, so a byte string
// survives NameToWide then WideToName exactly. Use these wherever a path crosses between byte and
// wide strings; the Utf8 pair above is for text.
std::wstring NameToWide(const std::string& bytes);
// Other invalid code points (surrogates outside that range, values above U+10FFFF) become U+FFFD.
std::string WideToName(const std::wstring& wide);

}  // namespace platform

#endif
