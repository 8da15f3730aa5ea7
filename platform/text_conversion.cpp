/*
 * Converts between UTF-8 bytes and wide strings with one code point per element. Both decoding
 * functions share one strict decoder and differ only in what they put in place of a bad byte. Both
 * encoding functions share one encoder, but the name variant first turns the decoder's byte
 * markers back into raw bytes.
 */
#include "platform/text_conversion.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEscapeBase = 0xDC00;  // a name's undecodable byte b is kEscapeBase + b

void AppendUtf8(std::string& out, char32_t cp) {
  // Must precede the length choice, so that the replacement itself is encoded, as EF BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes UTF-8; each byte that starts no valid sequence is handed to `bad`.
template <typename Bad>
std::wstring Decode(const std::string& utf8, Bad bad) {
  std::wstring out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    // A stray continuation byte, or a lead byte of F8 and above, leaves `len` at 0. A sequence cut
    // off by the end of the input also fails here, before p[i + k] could read past it.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // `min` refuses overlong forms: C0 AF would decode to 0x2F, below 0x80. Accepting them would
    // break the round trip of names, since encoding gives the shorter form.
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(static_cast<wchar_t>(bad(b)));
      // Steps over one byte only, so the next is judged afresh: E2 82 41 gives two bad bytes, then
      // "A".
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

}  // namespace

std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(wc)));
  return out;
}

std::wstring Utf8ToWide(const std::string& utf8) {
  return Decode(utf8, [](unsigned char) { return kReplacement; });
}

std::wstring NameToWide(const std::string& bytes) {
  return Decode(bytes, [](unsigned char b) { return kEscapeBase + b; });
}

std::string WideToName(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    const auto cp = static_cast<char32_t>(static_cast<uint32_t>(wc));
    // U+DCE9 becomes the byte E9 again, while U+DC41 stands for no undecodable byte and is
    // replaced.
    if (cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(cp - kEscapeBase));
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out;
}

}  // namespace platform
