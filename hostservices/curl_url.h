// libcurl's URL handle with its owner, and one part of it as text.
#ifndef HOSTSERVICES_CURL_URL_H
#define HOSTSERVICES_CURL_URL_H

#include <curl/curl.h>

#include <memory>
#include <string>

namespace tl {

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// The part's text; empty when the URL has none.
inline std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  std::string value;
  if (curl_url_get(url, part, &text, 0) == CURLUE_OK && text != nullptr) value = text;
  curl_free(text);
  return value;
}

}  // namespace tl

#endif
