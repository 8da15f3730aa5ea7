#include "hostservices/url_origin.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(PrintableOrigin, KeepsSchemeHostAndPortOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://feedback.example:443/post?x=1", "https://feedback.example:443"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"https://[::1]:8443#frag", "https://[::1]:8443"},
      {"https://feedback.example/p?mail=a@b.example", "https://feedback.example"},
      {"https://user:secret@host.example/p", "https://host.example"},
      {"https://user@host.example:8443", "https://host.example:8443"},
      {"https://user:p%40ss@host.example", "https://host.example"},
      // Not URLs curl takes: a password with an unescaped '/', '#' or a space.
      {"https://user:se/cret@host.example/p", "https://host.example"},
      {"https://user:se#cret@host.example", "https://host.example"},
      {"https://user:se cret@host.example", "https://host.example"},
      {"user:secret@host.example", "host.example"},
      {"", ""},
  };
  for (const auto& [url, origin] : cases) EXPECT_EQ(tl::PrintableOrigin(url), origin) << url;
}

}  // namespace
