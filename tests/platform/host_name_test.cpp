#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(HostNameTest, CanonicalNameOrTheNameItself) {
  EXPECT_EQ(platform::CanonicalHostName("localhost"), "localhost");
}

// The host name itself, or the host name followed by its domain ("vm" or "vm.example.com"), on
// a resolver that maps the name to the host (the usual /etc/hosts line puts the full name first).
TEST(HostNameTest, FullyQualifiedNameStartsWithTheHostName) {
  char buffer[256] = {};
  ASSERT_EQ(gethostname(buffer, sizeof buffer - 1), 0);
  const std::string host = buffer;
  const std::string shortName = host.substr(0, host.find('.'));
  std::string name;
  ASSERT_EQ(platform::GetFullyQualifiedHostName(name), 0);
  ASSERT_FALSE(shortName.empty());
  EXPECT_TRUE(name == shortName || name.rfind(shortName + ".", 0) == 0)
      << "host " << host << ", fully qualified " << name;
}

}  // namespace
