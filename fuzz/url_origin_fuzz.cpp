// The one printable form of a server URL. Whatever the text, what is shown ends its host part at
// no "@" (so nothing of a user name or password that precedes one); and for a URL built with a
// credential (the input's fields: scheme, user, password, the rest) the password, when it is
// not part of the rest of the URL anyway, is nowhere in what is shown.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hostservices/url_origin.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

void CheckShown(const std::string& url) {
  const std::string shown = tl::PrintableOrigin(url);
  const size_t scheme = shown.find("://");
  Require(shown.find('@', scheme == std::string::npos ? 0 : scheme + 3) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckShown(text);

  const std::vector<std::string> f = fuzzsupport::SplitFields(data, size, '\0', 4);
  const std::string& password = f[2];
  const std::string url = f[0] + "://" + f[1] + ":" + password + "@" + f[3];
  CheckShown(url);
  if (password.size() >= 3 && (f[0] + "://" + f[3]).find(password) == std::string::npos) {
    Require(tl::PrintableOrigin(url).find(password) == std::string::npos);
  }
  return 0;
}
