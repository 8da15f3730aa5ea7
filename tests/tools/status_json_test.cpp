// What tlhost status writes must be JSON a strict reader takes, and the service's configuration
// file must read as its systemd unit reads it.
#include <gtest/gtest.h>

#include <string>

#include "service_config.h"
#include "status_report.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(StatusJson, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  const struct {
    std::string bytes;
    std::string json;
  } kCases[] = {
      {"plain", "\"plain\""},
      {"quote\" back\\ tab\t", "\"quote\\\" back\\\\ tab\\u0009\""},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},  // é € 😀
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},                                      // a bad lead byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                          // overlong '/'
      {"\xE0\x80\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong, 3 bytes
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},          // a surrogate
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // > U+10FFFF
      {"\xF5\x80\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},                    // a sequence cut short
  };
  for (const auto& c : kCases) EXPECT_EQ(tlhost::JsonString(c.bytes), c.json) << c.bytes;
}

TEST(ServiceConfig, ReadsNameValueLinesAsTheUnitDoes) {
  // The input puts one rule on each line: '#' and ';' start comments, blank lines and a line
  // without '=' are skipped, blanks around name and value are trimmed, and a pair of double or
  // single quotes is dropped with the space inside it kept.
  const auto settings = tlhost::ParseServiceConfigText(
      "# comment\n; another\n\nTL_FEEDBACK_URL=https://a.example\n"
      "TL_CA_FILE=\"/etc/ssl/my ca.pem\"\n  TL_FEEDBACK_HOLD = true \nno equals sign\n"
      "TL_LOG='syslog'\nTL_FEEDBACK_URL=https://b.example\n");
  // TL_FEEDBACK_URL is set twice and the later line wins. The whole map is compared, so an entry
  // made from a comment or from "no equals sign" would fail the test as well.
  const std::map<std::string, std::string> expected{{"TL_FEEDBACK_URL", "https://b.example"},
                                                    {"TL_CA_FILE", "/etc/ssl/my ca.pem"},
                                                    {"TL_FEEDBACK_HOLD", "true"},
                                                    {"TL_LOG", "syslog"}};
  EXPECT_EQ(settings, expected);
}

TEST(ServiceConfig, AMissingFileIsNoErrorAndADirectoryIsUnreadable) {
  testsupport::TempDir dir;
  // Nothing creates absent.conf. Its state alone tells it from an unreadable file, and the problem
  // text stays empty.
  const auto missing = tlhost::ReadServiceConfig(dir.File("absent.conf"));
  EXPECT_EQ(missing.state, tlhost::ServiceConfigState::kMissing);
  EXPECT_EQ(missing.problem, "");

  const auto directory = tlhost::ReadServiceConfig(dir.path());
  EXPECT_EQ(directory.state, tlhost::ServiceConfigState::kUnreadable);
  EXPECT_EQ(directory.problem, "not a regular file");

  testsupport::WriteFile(dir.File("service.conf"), "TL_FEEDBACK_HOLD=true\n");
  const auto read = tlhost::ReadServiceConfig(dir.File("service.conf"));
  EXPECT_EQ(read.state, tlhost::ServiceConfigState::kRead);
  EXPECT_EQ(read.settings, (std::map<std::string, std::string>{{"TL_FEEDBACK_HOLD", "true"}}));
}

// The directory follows from the install prefix, the part before /bin/tlhost: /usr maps to /etc,
// /opt/farcall to /etc/opt/farcall, but /usr/local keeps its own etc. The test creates none of
// these paths, so the answer must not depend on their existing.
TEST(ServiceConfig, LivesUnderEtcAsTheInstallRulesPutIt) {
  const struct {
    const char* executable;
    const char* config;
  } kCases[] = {
      {"/usr/bin/tlhost", "/etc/tessalink-feedback/tessalink-feedback.conf"},
      {"/opt/farcall/bin/tlhost", "/etc/opt/farcall/tessalink-feedback/tessalink-feedback.conf"},
      {"/usr/local/bin/tlhost", "/usr/local/etc/tessalink-feedback/tessalink-feedback.conf"},
  };
  for (const auto& c : kCases) EXPECT_EQ(tlhost::ConfigFileForExecutable(c.executable), c.config);
}

}  // namespace
