#include "hostservices/translator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "platform/text_conversion.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(UITranslator, ChoosesTheLanguageOfTheLocaleNameAndFallsBackToEnglish) {
  struct Case {
    const char* locale;
    const char* language;
    const char* name;  // UTF-8
  } const cases[] = {
      {"C", "en", "Customer Experience Feedback"},
      {"POSIX", "en", "Customer Experience Feedback"},
      {"", "en", "Customer Experience Feedback"},
      {"en_GB.UTF-8", "en", "Customer Experience Feedback"},
      {"xx_YY.UTF-8", "en", "Customer Experience Feedback"},
      {"de_DE.UTF-8", "de", "Kundenerfahrungs-Feedback"},
      {"fr_FR@euro", "fr", "Commentaires sur l\xe2\x80\x99" "exp\xc3\xa9rience client"},
      {"fr", "fr", "Commentaires sur l\xe2\x80\x99" "exp\xc3\xa9rience client"},
      {"ja_JP.UTF-8", "ja",
       "\xe3\x82\xab\xe3\x82\xb9\xe3\x82\xbf\xe3\x83\x9e\xe3\x83\xbc "
       "\xe3\x82\xa8\xe3\x82\xaf\xe3\x82\xb9\xe3\x83\x9a\xe3\x83\xaa\xe3\x82\xa8\xe3\x83\xb3"
       "\xe3\x82\xb9 \xe3\x83\x95\xe3\x82\xa3\xe3\x83\xbc\xe3\x83\x89\xe3\x83\x90\xe3\x83\x83"
       "\xe3\x82\xaf"},
  };
  for (const Case& c : cases) {
    const tl::UITranslator translate{std::string(c.locale)};
    EXPECT_STREQ(translate.Language(), c.language) << c.locale;
    const wchar_t* text = translate(tl::UITranslator::FarcallComponentName);
    ASSERT_NE(text, nullptr) << c.locale;
    EXPECT_EQ(platform::WideToUtf8(text), c.name) << c.locale;
  }
  EXPECT_EQ(tl::UITranslator(std::string("en"))(-1), nullptr);
}

TEST(UITranslator, AProcessWithoutALocaleOfItsOwnFollowsTheEnvironment) {
  ASSERT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "C");  // gtest's main sets none
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* language;
  } const cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr"},
      {"ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ja"},
      {"", "", "fr_CA.UTF-8", "fr"},  // empty counts as unset
  };
  for (const Case& c : cases) {
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    testsupport::ScopedEnv all("LC_ALL", value(c.lcAll));
    testsupport::ScopedEnv messages("LC_MESSAGES", value(c.lcMessages));
    testsupport::ScopedEnv lang("LANG", value(c.lang));
    EXPECT_STREQ(tl::UITranslator().Language(), c.language)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
