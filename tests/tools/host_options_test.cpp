#include "host_options.h"

#include <gtest/gtest.h>

namespace {

TEST(TlhostOptions, DurationsTakeTheirUnit) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t seconds;
  } const cases[] = {
      {"90s", true, 90},      {"30m", true, 1800},  {"12h", true, 43200}, {"40d", true, 3456000},
      {"15", true, 15},       {"0s", false, 0},     {"", false, 0},       {"d", false, 0},
      {"5w", false, 0},       {"-5s", false, 0},    {"1.5h", false, 0},   {"3ss", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t s = 0;
    EXPECT_EQ(tlhost::ParseDuration(c.text, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
  uint64_t s = 0;
  EXPECT_FALSE(tlhost::ParseDuration(std::string("5\0d", 3), s));  // a NUL byte is not the end
}

TEST(TlhostOptions, ModulesFileHasStringListAndIntegerForms) {
  std::vector<tlhost::ModuleSetting> settings;
  std::string error;
  ASSERT_TRUE(tlhost::ParseModulesText(
      "# simulated modules\n"
      "TunnelFarcallFile = /tmp/tunnel data.ben\r\n"
      "\n"
      "TunnelModule += /tmp/dumps/*.dmp\n"
      "Level = #-42\n"
      "Empty =\n",
      settings, error))
      << error;
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0].kind, tlhost::ModuleSetting::Kind::String);
  EXPECT_EQ(settings[0].key, "TunnelFarcallFile");
  EXPECT_EQ(settings[0].text, "/tmp/tunnel data.ben");
  EXPECT_EQ(settings[1].kind, tlhost::ModuleSetting::Kind::ListItem);
  EXPECT_EQ(settings[1].key, "TunnelModule");
  EXPECT_EQ(settings[2].kind, tlhost::ModuleSetting::Kind::Integer);
  EXPECT_EQ(settings[2].number, -42);
  EXPECT_EQ(settings[3].text, "");

  for (const char* bad : {"no equals sign\n", "= value\n", "K = #12x\n", "K = #\n"}) {
    settings.clear();
    EXPECT_FALSE(tlhost::ParseModulesText(bad, settings, error)) << bad;
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  }
  settings.clear();
  EXPECT_FALSE(tlhost::ParseModulesText(std::string("K = #\0\n", 7), settings, error));
  EXPECT_FALSE(tlhost::ParseModulesText(std::string("K = #12\0x\n", 10), settings, error));
}

}  // namespace
