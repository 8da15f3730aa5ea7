// Every family of codes the library holds names each of its codes with the text of its own table:
// a family left unregistered, or two families giving one value, shows here.
#include <gtest/gtest.h>

#include <string>

#include "farcall/fileuploader/file_uploader.h"
#include "farcall/tl_statuscode.h"
#include "hostservices/cert_helper.h"
#include "hostservices/http_session.h"
#include "hostservices/status_codes.h"
#include "hostservices/status_names.h"
#include "hostservices/xml_parser.h"

namespace {

template <size_t N>
void ExpectEachCodeNamedByItsTable(const char* family, const tl::StatusName (&names)[N]) {
  for (const tl::StatusName& entry : names) {
    ASSERT_NE(entry.name, nullptr);
    EXPECT_NE(std::string(entry.name), "") << family << ": 0x" << std::hex << entry.code;
    const char* given = tl::StatusCodeName(entry.code);
    ASSERT_NE(given, nullptr) << family << ": 0x" << std::hex << entry.code;
    EXPECT_STREQ(given, entry.name) << family << ": 0x" << std::hex << entry.code;
  }
}

#define EXPORTED_NAME(constant, value, name) {static_cast<uint32_t>(constant), name},
constexpr tl::StatusName kExportedNames[] = {TL_STATUSCODE_LIST(EXPORTED_NAME)};
#undef EXPORTED_NAME

TEST(StatusCodeNamesTest, EveryFamilyNamesEachOfItsCodesWithItsOwnText) {
  ExpectEachCodeNamedByItsTable("host", tl::kHostStatusNames);
  ExpectEachCodeNamedByItsTable("XML parser", tl::kXmlStatusNames);
  ExpectEachCodeNamedByItsTable("HTTP session", tl::kHttpStatusNames);
  ExpectEachCodeNamedByItsTable("certificate helper", tl::kCertStatusNames);
  ExpectEachCodeNamedByItsTable("uploader", kUploaderStatusNames);
  ExpectEachCodeNamedByItsTable("TL_STATUSCODE", kExportedNames);
  EXPECT_STREQ(tl::StatusCodeName(0xFFFFD8F1), "failure");  // TL_STATUS_FAILURE, -9999
}

}  // namespace
