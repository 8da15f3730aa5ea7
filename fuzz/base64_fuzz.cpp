// Base64Encode and Base64Decode against a slow, obviously correct reference. The first byte picks
// what the rest is: bytes to encode (the text is then checked and decoded back), text made of a
// small alphabet rich in letters, blanks, line feeds and fill characters, or the text of encoded
// bytes with a few characters replaced (so that the decoder's whole-line path meets every flaw).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "farcall/tl_utils.h"

namespace {

const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kNoise[] = {'\n', '\r', ' ', '\t', '=', '!', '-', '\0'};

// The letter's value, -1 for anything else (a table filled once from the alphabet).
int LetterValue(char c) {
  static const auto* const values = [] {
    auto* table = new int[256];
    for (int i = 0; i < 256; ++i) table[i] = -1;
    for (int v = 0; v < 64; ++v) table[static_cast<unsigned char>(kLetters[v])] = v;
    return table;
  }();
  return values[static_cast<unsigned char>(c)];
}

// Lines of 64 letters, each ended by a line feed.
std::string ReferenceEncode(const std::string& bytes) {
  std::string letters;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      letters.push_back(k <= n ? kLetters[(group >> (18 - 6 * k)) & 63] : '=');
    }
  }
  std::string text;
  for (size_t i = 0; i < letters.size(); i += 64) text += letters.substr(i, 64) + "\n";
  return text;
}

// Blanks and line feeds anywhere; the letters a whole number of groups of four, with at most two
// fill characters, at the end only.
bool ReferenceDecode(const std::string& text, std::string& bytes) {
  std::string letters;
  size_t fill = 0;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++fill;
    } else if (LetterValue(c) < 0 || fill != 0) {
      return false;
    }
    letters.push_back(c);
  }
  if (letters.size() % 4 != 0 || fill > 2) return false;
  bytes.clear();
  for (size_t i = 0; i < letters.size(); i += 4) {
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int v = letters[i + k] == '=' ? 0 : LetterValue(letters[i + k]);
      group = group << 6 | static_cast<uint32_t>(v);
    }
    for (size_t k = 0; k < 3; ++k) bytes.push_back(static_cast<char>(group >> (16 - 8 * k)));
  }
  bytes.resize(bytes.size() - fill);
  return true;
}

void CheckDecode(const std::string& text) {
  std::string expected;
  const bool valid = ReferenceDecode(text, expected);
  std::string out = "kept";
  int length = -1;
  const TL_STATUSCODE status = TLRuntime::Utils::Base64Decode(text, static_cast<int>(text.size()), out, length);
  if (valid != (status == TL_STATUS_SUCCESS)) std::abort();
  if (valid && (out != expected || length != static_cast<int>(expected.size()))) std::abort();
  if (!valid && (out != "kept" || length != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {  // bytes to encode
      if (rest.empty()) return 0;
      std::string text;
      if (TLRuntime::Utils::Base64Encode(rest, static_cast<int>(rest.size()), text) != TL_STATUS_SUCCESS ||
          text != ReferenceEncode(rest)) {
        std::abort();
      }
      CheckDecode(text);
      return 0;
    }
    case 1: {  // text of a small alphabet
      std::string text;
      for (unsigned char c : rest) {
        text.push_back(c < 192 ? kLetters[c % 64] : kNoise[c % sizeof kNoise]);
      }
      CheckDecode(text);
      return 0;
    }
    default: {  // encoded bytes, then every fifth input byte replaces a character of the text
      std::string text = ReferenceEncode(rest);
      for (size_t i = 0; i + 4 < rest.size(); i += 5) {
        const size_t at = (static_cast<unsigned char>(rest[i]) << 8 | static_cast<unsigned char>(rest[i + 1])) %
                          (text.size() + 1);
        const unsigned char c = static_cast<unsigned char>(rest[i + 2]);
        if (at < text.size()) text[at] = c < 128 ? kLetters[c % 64] : kNoise[c % sizeof kNoise];
      }
      CheckDecode(text);
      return 0;
    }
  }
}
