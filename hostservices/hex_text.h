// Hexadecimal text of bytes, two digits a byte, for every caller that shows bytes as digits
// (digests, identifiers, certificate thumbprints).
#ifndef HOSTSERVICES_HEX_TEXT_H
#define HOSTSERVICES_HEX_TEXT_H

#include <cstddef>
#include <string>

namespace tl {

enum class HexCase { kLower, kUpper };

// Appends two digits per byte of `bytes` to `text`. Throws only std::bad_alloc.
void AppendHex(const void* bytes, size_t size, std::string& text, HexCase letters = HexCase::kLower);
void AppendHex(const void* bytes, size_t size, std::wstring& text, HexCase letters = HexCase::kLower);

}  // namespace tl

#endif
