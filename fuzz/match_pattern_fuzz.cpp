// MatchPattern against a slow, obviously correct reference on short inputs. The first byte splits
// the rest into pattern and text; every byte becomes one character of a small alphabet in which
// the wildcards and the escape are common.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "farcall/tl_utils.h"

namespace {

constexpr size_t kMaxLength = 14;
const wchar_t kAlphabet[] = {L'a', L'b', L'*', L'?', L'\\', L'A', L'\u00e9', L'.'};

// Straight from the rules: an escaped character is literal, a trailing backslash is ignored, "*"
// takes any run (tried at every length), "?" one character, anything else itself.
bool Reference(const std::wstring& text, size_t t, const std::wstring& pattern, size_t p) {
  if (p == pattern.size()) return t == text.size();
  const wchar_t c = pattern[p];
  if (c == L'\\') {
    if (p + 1 == pattern.size()) return t == text.size();
    return t < text.size() && text[t] == pattern[p + 1] && Reference(text, t + 1, pattern, p + 2);
  }
  if (c == L'*') {
    for (size_t k = t; k <= text.size(); ++k) {
      if (Reference(text, k, pattern, p + 1)) return true;
    }
    return false;
  }
  if (c == L'?') return t < text.size() && Reference(text, t + 1, pattern, p + 1);
  return t < text.size() && text[t] == c && Reference(text, t + 1, pattern, p + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = data[0] % (size);
  std::wstring pattern, text;
  for (size_t i = 1; i < size; ++i) {
    std::wstring& target = i <= split ? pattern : text;
    target.push_back(kAlphabet[data[i] % (sizeof kAlphabet / sizeof kAlphabet[0])]);
  }
  if (pattern.size() > kMaxLength || text.size() > kMaxLength) return 0;
  if (TLRuntime::Utils::MatchPattern(text, pattern) != Reference(text, 0, pattern, 0)) std::abort();
  return 0;
}
