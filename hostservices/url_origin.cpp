/*
 * Reduces a URL to its scheme, host and explicit port by copying only those parts out of libcurl's
 * parse, with a plain text scan when the parse fails or lacks a scheme or host.
 */
#include "hostservices/url_origin.h"

#include <curl/curl.h>

#include <memory>

namespace tl {
namespace {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool GetPart(CURLU* url, CURLUPart part, std::string& value) {
  char* text = nullptr;
  const bool ok = curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr;
  if (ok) value = text;
  // curl_url_get allocates the text, so it is released here on both outcomes; curl_free accepts
  // null.
  curl_free(text);
  return ok;
}

// For a text curl cannot parse: a password may hold '/', '?' or '#' unescaped, so the last '@'
// anywhere ends what may be secret, before the path is looked for.
std::string RoughOrigin(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t start = hostStart;
  if (const size_t at = url.rfind('@'); at != std::string::npos && at >= hostStart) start = at + 1;
  const size_t end = url.find_first_of("/?#", start);
  return url.substr(0, hostStart) +
         url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

std::string PrintableOrigin(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return RoughOrigin(url);
  }
  std::string scheme;
  std::string host;
  if (!GetPart(parsed.get(), CURLUPART_SCHEME, scheme) ||
      !GetPart(parsed.get(), CURLUPART_HOST, host)) {
    return RoughOrigin(url);
  }
  std::string origin = scheme + "://" + host;
  std::string port;
  // With no flags set, curl reports no port unless the URL spells one out, so default ports are
  // not added.
  if (GetPart(parsed.get(), CURLUPART_PORT, port)) origin += ":" + port;
  return origin;
}

}  // namespace tl
