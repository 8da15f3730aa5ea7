// Every status code a header defines has a name: the headers are read, so a code added without
// one fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "hostservices/status_names.h"

namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(FARCALL_SOURCE_DIR) + "/" + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StatusCodeNameTest, NamesEveryCodeTheHeadersDefine) {
  struct Header {
    const char* path;
    const char* definition;  // one match per code: its name, then its value
  } const headers[] = {
      {"hostservices/status_codes.h", R"(constexpr uint32_t (k\w+) = (0x[0-9A-F]+);)"},
      {"hostservices/http_session.h", R"(constexpr uint32_t (kHttpErr\w+) = (0x[0-9A-F]+);)"},
      {"hostservices/cert_helper.h", R"(constexpr uint32_t (kCertErr\w+) = (0x[0-9A-F]+);)"},
      {"hostservices/xml_parser.h", R"(constexpr uint32_t (kErrXml\w+) = (0x[0-9A-F]+);)"},
      {"farcall/fileuploader/file_uploader.h",
       R"(constexpr uint32_t (kUploaderErr\w+) = (0x[0-9A-F]+);)"},
      {"include/farcall/tl_statuscode.h", R"((TL_STATUS_\w+) = (-?\d+),)"},
  };
  for (const Header& header : headers) {
    const std::string text = ReadSource(header.path);
    const std::regex definition(header.definition);
    bool found = false;
    for (std::sregex_iterator it(text.begin(), text.end(), definition), end; it != end; ++it) {
      found = true;
      const uint32_t code = static_cast<uint32_t>(std::stoll((*it)[2].str(), nullptr, 0));
      const char* name = tl::StatusCodeName(code);
      ASSERT_NE(name, nullptr) << header.path << ": " << (*it)[1];
      EXPECT_STRNE(name, "") << header.path << ": " << (*it)[1];
    }
    EXPECT_TRUE(found) << header.path << " defines no code the pattern sees";
  }
}

TEST(StatusCodeNameTest, NamesAreTheTableTextsAndUnknownCodesHaveNone) {
  EXPECT_STREQ(tl::StatusCodeName(0), "success");
  EXPECT_STREQ(tl::StatusCodeName(0xFE460010), "connect failed");
  EXPECT_STREQ(tl::StatusCodeName(0xFFFFD8F1), "failure");  // TL_STATUS_FAILURE, -9999
  EXPECT_EQ(tl::StatusCodeName(0xFE46FFFF), nullptr);
  EXPECT_EQ(tl::StatusCodeName(0x1C), nullptr);  // an errno value is no status code
}

}  // namespace
