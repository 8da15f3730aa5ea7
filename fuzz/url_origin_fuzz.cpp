// The one printable form of a server URL. Whatever the text, what is shown holds no "@" after its
// "://" (so nothing of a user name or password that precedes one); and for a URL built with a
// credential (the input's fields: scheme, user, password, the rest) what is shown does not depend
// on the credential: other letters and digits in the user name and password show the same. Its
// '/', '?' and '#' are taken out first: unescaped, they end the host part, and
// "https://svc:2024/x@host" is then a host, a port and a path as much as a credential.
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

// `text` without the characters that end a URL's host part.
std::string Credential(std::string text) {
  for (char& c : text) {
    if (c == '/' || c == '?' || c == '#') c = '_';
  }
  return text;
}

// `text` with each letter and digit changed to another of its kind, everything else kept.
std::string Other(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = c == 'z' ? 'a' : static_cast<char>(c + 1);
    else if (c >= 'A' && c <= 'Z') c = c == 'Z' ? 'A' : static_cast<char>(c + 1);
    else if (c >= '0' && c <= '9') c = c == '9' ? '0' : static_cast<char>(c + 1);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckShown(text);

  const std::vector<std::string> f = fuzzsupport::SplitFields(data, size, '\0', 4);
  const auto url = [&f](const std::string& user, const std::string& password) {
    return f[0] + "://" + user + ":" + password + "@" + f[3];
  };
  const std::string user = Credential(f[1]);
  const std::string password = Credential(f[2]);
  CheckShown(url(user, password));
  Require(tl::PrintableOrigin(url(user, password)) ==
          tl::PrintableOrigin(url(Other(user), Other(password))));
  return 0;
}
