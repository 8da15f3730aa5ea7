// The settings an administrator writes into the service's configuration file: a server named alone
// is the fallback too, and a hold switch holds unless it plainly says off.
#include "hostservices/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;

TEST(HostSettingsTest, AServerNamedAloneIsTheFallbackTooAndANamedFallbackHolds) {
  struct Case {
    std::optional<std::string> server, fallback;
    std::string wantServer, wantFallback;
  } cases[] = {
      {std::nullopt, std::nullopt, tl::kDefaultFeedbackUrl, tl::kDefaultFallbackUrl},
      {std::string("https://in.house"), std::nullopt, "https://in.house", "https://in.house"},
      {std::string("https://in.house"), std::string(""), "https://in.house", "https://in.house"},
      {std::string("https://in.house"), std::string("none"), "https://in.house", "none"},
      {std::string("https://in.house"), std::string("https://second"), "https://in.house", "https://second"},
      {std::nullopt, std::string("https://second"), tl::kDefaultFeedbackUrl, "https://second"},
  };
  for (const Case& c : cases) {
    ScopedEnv server("TL_FEEDBACK_URL", c.server);
    ScopedEnv fallback("TL_FEEDBACK_FALLBACK_URL", c.fallback);
    const tl::HostSettings s = tl::LoadHostSettings();
    EXPECT_EQ(s.feedbackUrl, c.wantServer) << c.server.value_or("(unset)");
    EXPECT_EQ(s.fallbackUrl, c.wantFallback) << c.server.value_or("(unset)") << " "
                                             << c.fallback.value_or("(unset)");
  }
}

TEST(HostSettingsTest, AHoldHoldsUnlessItPlainlySaysOff) {
  struct Case {
    std::optional<std::string> value;
    tl::HoldSetting want;
  } cases[] = {
      {std::nullopt, tl::HoldSetting::kOff},         {std::string(""), tl::HoldSetting::kOff},
      {std::string("false"), tl::HoldSetting::kOff}, {std::string("No"), tl::HoldSetting::kOff},
      {std::string("0"), tl::HoldSetting::kOff},     {std::string("TRUE"), tl::HoldSetting::kOn},
      {std::string("yes"), tl::HoldSetting::kOn},    {std::string("1"), tl::HoldSetting::kOn},
      {std::string("treu"), tl::HoldSetting::kUnrecognised},
      {std::string("off"), tl::HoldSetting::kUnrecognised},
      {std::string(" true"), tl::HoldSetting::kUnrecognised},
  };
  for (const Case& c : cases) {
    ScopedEnv hold("TL_FEEDBACK_HOLD", c.value);
    EXPECT_EQ(tl::HoldSettingNow(), c.want) << c.value.value_or("(unset)");
    EXPECT_EQ(tl::ReportsHeldNow(), c.want != tl::HoldSetting::kOff) << c.value.value_or("(unset)");
  }
}

}  // namespace
