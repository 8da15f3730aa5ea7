#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names are bytes: whatever a directory listing hands out must come back byte for byte.
TEST(NameConversion, AnyByteStringSurvivesTheRoundTrip) {
  const std::string names[] = {
      "",
      "feedback_data1.cef",
      "caf\xe9.cef",                       // Latin-1
      "\xc3\xa9t\xc3\xa9",                 // UTF-8
      "\xff\xfe\x80\xc3",                  // no valid sequence at all, a truncated one at the end
      "\xed\xb2\x80",                      // UTF-8 form of U+DC80, which the escapes stand for
      "\xf4\x90\x80\x80",                  // beyond U+10FFFF
      "\xc0\xaf",                          // overlong "/"
      "a\xe2\x82" "b\xf0\x9f\x98\x80z",    // a cut sequence before a whole one
  };
  for (const std::string& name : names) {
    EXPECT_EQ(platform::WideToName(platform::NameToWide(name)), name) << name;
  }
  std::string every;
  for (int b = 1; b < 256; ++b) every.push_back(static_cast<char>(b));
  EXPECT_EQ(platform::WideToName(platform::NameToWide(every)), every);
}

TEST(NameConversion, ValidUtf8ReadsAsTextAndUndecodableBytesAsTheEscapeRange) {
  EXPECT_EQ(platform::NameToWide("\xc3\xa9"), L"\u00e9");
  EXPECT_EQ(platform::NameToWide("caf\xe9"), std::wstring(L"caf") + wchar_t(0xDCE9));
  EXPECT_EQ(platform::WideToName(L"\u00e9"), "\xc3\xa9");
  // Text conversion stays lossy, for text.
  EXPECT_EQ(platform::Utf8ToWide("caf\xe9"), L"caf\uFFFD");
  EXPECT_EQ(platform::WideToName(std::wstring(1, wchar_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
