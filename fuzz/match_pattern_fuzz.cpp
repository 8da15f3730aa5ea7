// MatchPattern against a slow, obviously correct reference on short inputs. The first byte splits
// the rest into pattern and text; every byte becomes one character of a small alphabet in which
// the wildcards and the escape are common.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "farcall/tl_utils.h"
#include "tests/support/match_pattern_reference.h"

namespace {

constexpr size_t kMaxLength = 14;
const wchar_t kAlphabet[] = {L'a', L'b', L'*', L'?', L'\\', L'A', L'\u00e9', L'.'};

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
  if (TLRuntime::Utils::MatchPattern(text, pattern) != testsupport::ReferenceMatch(text, pattern)) {
    std::abort();
  }
  return 0;
}
