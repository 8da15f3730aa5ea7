#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(HostNameTest, CanonicalNameOrTheNameItself) {
  EXPECT_EQ(platform::CanonicalHostName("localhost"), "localhost");
}

TEST(HostNameTest, FullyQualifiedNameStartsWithTheHostName) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string name;
  ASSERT_EQ(platform::GetFullyQualifiedHostName(name), 0);
  EXPECT_EQ(name, platform::CanonicalHostName(host));
  EXPECT_FALSE(name.empty());
}

}  // namespace
