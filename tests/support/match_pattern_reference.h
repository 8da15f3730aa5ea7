// A slow, plainly right wildcard matcher, straight from the rules, that the MatchPattern tests and
// its fuzz target hold the real one against: an escaped character is literal, a trailing backslash
// is ignored, "*" takes any run (tried at every length), "?" one character, anything else itself.
#ifndef TESTS_SUPPORT_MATCH_PATTERN_REFERENCE_H
#define TESTS_SUPPORT_MATCH_PATTERN_REFERENCE_H

#include <cstddef>
#include <string>

namespace testsupport {

inline bool ReferenceMatch(const std::wstring& text, size_t t, const std::wstring& pattern,
                           size_t p) {
  if (p == pattern.size()) return t == text.size();
  const wchar_t c = pattern[p];
  if (c == L'\\') {
    if (p + 1 == pattern.size()) return t == text.size();
    return t < text.size() && text[t] == pattern[p + 1] &&
           ReferenceMatch(text, t + 1, pattern, p + 2);
  }
  if (c == L'*') {
    for (size_t k = t; k <= text.size(); ++k) {
      if (ReferenceMatch(text, k, pattern, p + 1)) return true;
    }
    return false;
  }
  if (c == L'?') return t < text.size() && ReferenceMatch(text, t + 1, pattern, p + 1);
  return t < text.size() && text[t] == c && ReferenceMatch(text, t + 1, pattern, p + 1);
}

inline bool ReferenceMatch(const std::wstring& text, const std::wstring& pattern) {
  return ReferenceMatch(text, 0, pattern, 0);
}

}  // namespace testsupport

#endif
