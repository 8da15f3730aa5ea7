/*
 * Checks wildcard matching in three ways: against a reference matcher on all short inputs, against
 * a table of hand-written rules, and on long input where a slow method would show. The exhaustive
 * test finds disagreements in odd combinations, while the table states the intended answers
 * without relying on the reference. In each call the text comes first and the pattern second.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "farcall/tl_utils.h"
#include "tests/support/match_pattern_reference.h"

namespace {

// Every string of up to `maxLength` characters over `alphabet`.
std::vector<std::wstring> AllStrings(const std::wstring& alphabet, size_t maxLength) {
  // The list grows by length: each round appends every letter to the strings of the round before,
  // found between begin and end. The end is fixed before appending, since the list grows inside
  // the loop, and indexes stay valid when it reallocates.
  std::vector<std::wstring> all = {L""};
  for (size_t begin = 0, length = 1; length <= maxLength; ++length) {
    const size_t end = all.size();
    for (size_t i = begin; i < end; ++i) {
      for (wchar_t c : alphabet) all.push_back(all[i] + c);
    }
    begin = end;
  }
  return all;
}

TEST(MatchPatternTest, AgreesWithTheReferenceOnEveryShortInput) {
  // Four letters up to length 5 give 1365 patterns and three letters up to length 4 give 121
  // texts, 165165 pairs in all. The star in the texts lets an escaped star match, and b, found in
  // no pattern, can be matched only by a wildcard.
  const std::vector<std::wstring> patterns = AllStrings(L"a*?\\", 5);
  const std::vector<std::wstring> texts = AllStrings(L"a*b", 4);
  for (const std::wstring& pattern : patterns) {
    for (const std::wstring& text : texts) {
      ASSERT_EQ(TLRuntime::Utils::MatchPattern(text, pattern),
                testsupport::ReferenceMatch(text, pattern))
          << "pattern size " << pattern.size() << ", text size " << text.size();
    }
  }
}

TEST(MatchPatternTest, FollowsTheWildcardRules) {
  const struct {
    const wchar_t* pattern;
    const wchar_t* text;
    bool matches;
  } cases[] = {
      {L"*.log", L"a.log", true},
      {L"*.log", L".log", true},
      {L"*.log", L"a.log.1", false},
      {L"file?.txt", L"file1.txt", true},
      {L"file?.txt", L"file.txt", false},
      {L"\\*", L"*", true},
      {L"\\*", L"a", false},
      {L"\\*", L"", false},
      {L"a\\", L"a", true},   // a trailing backslash is ignored
      {L"\\?", L"?", true},
      {L"\\?", L"x", false},
      {L"\\\\", L"\\", true},
      {L"*", L"", true},
      {L"**", L"", true},
      {L"?", L"", false},
      {L"", L"", true},
      {L"", L"a", false},
      {L"\\", L"", true},     // a lone backslash is no token at all
      {L"A*", L"abc", false}, // case matters
      {L"a*", L"abc", true},
      {L"*a*b*c*", L"xxaybzzc", true},
      {L"*a*b*c*", L"xxaybzz", false},
      {L"a*a*a*a*b", L"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {L"crash_*_?.dmp", L"crash_2026-01-01_7.dmp", true},
      {L"\u00e9*", L"\u00e9t\u00e9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLRuntime::Utils::MatchPattern(c.text, c.pattern), c.matches)
        << "pattern [" << std::wstring(c.pattern).size() << "] text size "
        << std::wstring(c.text).size();
  }
}

TEST(MatchPatternTest, LongInputsStayQuick) {
  // Backtracking matchers take exponential time here; the table takes the product of the lengths.
  const std::wstring text(4000, L'a');
  // The text has no b, so the match fails only at the last token, after every star could have been
  // stretched in many ways. One b at the end turns the same input into a match.
  const std::wstring pattern = std::wstring(L"*a*a*a*a*a*a*a*a*a*a*") + L"b";
  EXPECT_FALSE(TLRuntime::Utils::MatchPattern(text, pattern));
  EXPECT_TRUE(TLRuntime::Utils::MatchPattern(text + L"b", pattern));
}

}  // namespace
