#include "host_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "tests/support/temp_dir.h"

namespace {

// A number without a unit counts as seconds, and zero is refused. The limit is 3650 days, 3650 *
// 86400 = 315360000 s, itself still accepted. The last row shows why the bound cannot be checked
// on the product alone: 213503982334602 * 86400 wraps in 64 bits to 61184, which would pass as a
// valid duration.
TEST(TlhostOptions, DurationsTakeTheirUnit) {
  struct Case {
    const char* text;
    bool ok;
    // Compared only where ok is true; the 0 in refused rows is a filler.
    uint64_t seconds;
  } const cases[] = {
      {"90s", true, 90},      {"30m", true, 1800},  {"12h", true, 43200}, {"40d", true, 3456000},
      {"15", true, 15},       {"0s", false, 0},     {"", false, 0},       {"d", false, 0},
      {"5w", false, 0},       {"-5s", false, 0},    {"1.5h", false, 0},   {"3ss", false, 0},
      // At most ten years: no product of the number and its unit may wrap.
      {"3650d", true, 315360000}, {"315360000", true, 315360000}, {"3651d", false, 0},
      {"315360001s", false, 0},   {"18446744073709551615s", false, 0}, {"213503982334602d", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t s = 0;
    EXPECT_EQ(tlhost::ParseDuration(c.text, s), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(s, c.seconds) << c.text;
    }
  }
  uint64_t s = 0;
  // The length is given because a plain literal would end at the NUL and test just "5", which is
  // valid.
  EXPECT_FALSE(tlhost::ParseDuration(std::string("5\0d", 3), s));  // a NUL byte is not the end
}

// Both ends, 0.001 and 1000000, are accepted. The table includes "nan", "inf" and " 2" because
// strtod alone would take them. Printed with six decimals, 0.0012345678 would come back as
// 0.001235.
TEST(TlhostOptions, TimeScalesAreBoundedAndKeepTheirDigits) {
  struct Case {
    const char* text;
    bool ok;
  } const cases[] = {
      {"1", true},      {"0.001", true}, {"1000000", true}, {"1e3", true},  {"2.5", true},
      {"0.0009", false}, {"1e-7", false}, {"1000001", false}, {"0", false}, {"-2", false},
      {"nan", false},   {"inf", false},  {"", false},       {"2x", false}, {" 2", false},
  };
  for (const auto& c : cases) {
    double scale = 0;
    EXPECT_EQ(tlhost::ParseTimeScale(c.text, scale), c.ok) << c.text;
  }
  // The clock setting reads the scale back as it was given, even below the sixth decimal.
  EXPECT_EQ(std::strtod(tlhost::FormatTimeScale(0.0012345678).c_str(), nullptr), 0.0012345678);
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
  // The paths the module opens must be absolute; other keys' texts are only texts.
  for (const char* relative : {"TunnelFarcallFile = tunnel.ben\n", "PostureCheck = ./p.ben\n",
                               "TunnelModule += dumps/*.dmp\n", "FlowMonFarcallFile =\n"}) {
    settings.clear();
    EXPECT_FALSE(tlhost::ParseModulesText(std::string("# a comment\n") + relative, settings, error))
        << relative;
    EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    EXPECT_NE(error.find(" wants an absolute path, not '"), std::string::npos) << error;
  }
  settings.clear();
  EXPECT_TRUE(tlhost::ParseModulesText("Note = relative text\nTunnelModule = #3\n", settings, error))
      << error;
  settings.clear();
  EXPECT_FALSE(tlhost::ParseModulesText(std::string("K = #\0\n", 7), settings, error));
  EXPECT_FALSE(tlhost::ParseModulesText(std::string("K = #12\0x\n", 10), settings, error));
}

// Drop-in manifests: the *.conf files in name order, others and hidden ones left alone; a bad
// manifest is skipped whole, named with its line, and the others load; a directory that cannot
// be listed is an error naming it.
TEST(TlhostOptions, ModulesDirectoryReadsItsConfFilesInNameOrder) {
  testsupport::TempDir dir;
  // Written before the 10- file, so creation order differs from the expected name order.
  testsupport::WriteFile(dir.File("20-posture.conf"), "PostureFarcallFile = /b\n");
  testsupport::WriteFile(dir.File("10-tunnel.conf"), "TunnelFarcallFile = /a\nTunnelModule += /d\n");
  testsupport::WriteFile(dir.File("30-notes.txt"), "not a manifest\n");
  testsupport::WriteFile(dir.File(".hidden.conf"), "Hidden = /h\n");
  // Flattens the settings to their keys, which shows file order and the order within a file at
  // once. It expects success even when a manifest was skipped.
  const auto keysRead = [&](std::vector<std::string>& skipped) {
    std::vector<tlhost::ModuleSetting> settings;
    std::string error;
    EXPECT_TRUE(tlhost::ParseModulesDirectory(dir.path(), settings, error, skipped)) << error;
    std::vector<std::string> keys;
    for (const auto& s : settings) keys.push_back(s.key);
    return keys;
  };
  const std::vector<std::string> all{"TunnelFarcallFile", "TunnelModule", "PostureFarcallFile"};
  std::vector<std::string> skipped;
  EXPECT_EQ(keysRead(skipped), all);
  EXPECT_TRUE(skipped.empty());

  // The good line before the bad one is not taken either: a manifest loads whole or not at all.
  testsupport::WriteFile(dir.File("15-broken.conf"), "Broken = /x\nno equals sign\n");
  // The 15- file sorts between the two good ones, so finding the key of the 20- file shows that
  // reading went on past the bad manifest.
  EXPECT_EQ(keysRead(skipped), all);
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         dir.File("15-broken.conf") +
                         ": line 2: expected KEY = TEXT, KEY += TEXT or KEY = #N"}));

  std::vector<tlhost::ModuleSetting> settings;
  std::string error;
  EXPECT_FALSE(tlhost::ParseModulesDirectory(dir.File("missing"), settings, error, skipped));
  EXPECT_EQ(error, dir.File("missing") + ": No such file or directory");
  EXPECT_EQ(tlhost::ListableDirectoryProblem(dir.File("20-posture.conf")), "Not a directory");
  EXPECT_EQ(tlhost::ListableDirectoryProblem(dir.path()), "");
}

// The scheme matches in either case. A user name or a port alone does not count as a host.
TEST(TlhostOptions, ServerUrlsMustBeHttpsWithAHost) {
  const std::pair<const char*, bool> cases[] = {
      {"https://127.0.0.1:8443", true},  {"HTTPS://feedback.example/post", true},
      {"https://user:pw@host.example", true}, {"http://127.0.0.1:8443", false},
      {"ftp://host.example", false},     {"127.0.0.1:8443", false},
      {"https://", false},               {"https:///path", false},
      {"https://user@/p", false},        {"https://:8443", false},
      {"", false},
  };
  for (const auto& [url, usable] : cases) {
    EXPECT_EQ(tlhost::ServerUrlProblem(url).empty(), usable) << url;
  }
}

}  // namespace
