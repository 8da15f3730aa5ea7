// Wildcard matching by dynamic programming over (text prefix, token prefix): linear memory, time
// proportional to text length times token count, no backtracking blow-up.
#include <vector>

#include "farcall/tl_utils.h"
#include "utils/no_throw.h"

namespace TLRuntime {
namespace Utils {
namespace {

enum class TokenKind { AnyRun, AnyOne, Literal };

struct Token {
  TokenKind kind;
  wchar_t literal;
};

std::vector<Token> Tokenize(const std::wstring& pattern) {
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    if (c == L'\\') {
      if (i + 1 < pattern.size()) tokens.push_back({TokenKind::Literal, pattern[++i]});
      // a backslash at the very end is ignored
    } else if (c == L'*') {
      tokens.push_back({TokenKind::AnyRun, 0});
    } else if (c == L'?') {
      tokens.push_back({TokenKind::AnyOne, 0});
    } else {
      tokens.push_back({TokenKind::Literal, c});
    }
  }
  return tokens;
}

}  // namespace

bool MatchPattern(const std::wstring& text, const std::wstring& pattern) {
  return utils_internal::NoThrow(false, [&] {
    const std::vector<Token> tokens = Tokenize(pattern);
    const size_t m = tokens.size();
    if (m == 0) return text.empty();
    // previous[j]: the text's first i-1 characters match the first j tokens; current: first i.
    std::vector<char> previous(m + 1, 0), current(m + 1, 0);
    previous[0] = 1;
    for (size_t j = 1; j <= m && tokens[j - 1].kind == TokenKind::AnyRun; ++j) previous[j] = 1;
    for (size_t i = 1; i <= text.size(); ++i) {
      current[0] = 0;
      for (size_t j = 1; j <= m; ++j) {
        const Token& token = tokens[j - 1];
        switch (token.kind) {
          case TokenKind::AnyRun:
            current[j] = current[j - 1] || previous[j];
            break;
          case TokenKind::AnyOne:
            current[j] = previous[j - 1];
            break;
          case TokenKind::Literal:
            current[j] = previous[j - 1] && text[i - 1] == token.literal;
            break;
        }
      }
      previous.swap(current);
    }
    return previous[m] != 0;
  });
}

}  // namespace Utils
}  // namespace TLRuntime
