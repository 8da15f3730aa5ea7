#include <gtest/gtest.h>

#include "hostservices/status_names.h"

namespace {

// A family defined above the host library, registered as such a family registers its own.
constexpr tl::StatusName kOutsideNames[] = {{0x7E570001, "outside: first"},
                                            {0x7E570002, "outside: second"}};
const tl::StatusNameFamily kOutsideFamily(kOutsideNames);

TEST(StatusCodeNameTest, NamesTheHostFamiliesAndARegisteredFamilyAndNothingElse) {
  EXPECT_STREQ(tl::StatusCodeName(0), "success");
  EXPECT_STREQ(tl::StatusCodeName(0xFE460010), "connect failed");
  EXPECT_STREQ(tl::StatusCodeName(0xFE210013), "certificate: expired");
  EXPECT_STREQ(tl::StatusCodeName(0x7E570002), "outside: second");
  EXPECT_EQ(tl::StatusCodeName(0xFE46FFFF), nullptr);
  EXPECT_EQ(tl::StatusCodeName(0x7E570003), nullptr);
  EXPECT_EQ(tl::StatusCodeName(0x1C), nullptr);  // an errno value is no status code
}

}  // namespace
