#include "tools/cefcollect/request_head.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace cefcollect {
namespace {

// The value of header `name` (lower case, with its colon) in a lower-cased head, or "".
std::string HeaderValue(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name);
  if (at == std::string::npos) return "";
  const size_t start = head.find_first_not_of(' ', at + 2 + name.size());
  const size_t end = head.find("\r\n", at + 2);
  return start < end ? head.substr(start, end - start) : "";
}

}  // namespace

bool ParseRequestHead(const std::string& data, RequestHead& request) {
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  request.bodyStart = data.substr(end + 4);
  // "POST /path?query HTTP/1.1": the target is on the request line, never in a header or the body.
  const size_t lineEnd = data.find("\r\n");
  const size_t target = data.find(' ');
  const size_t targetEnd = target < lineEnd ? data.find_first_of(" ?\r", target + 1) : std::string::npos;
  if (targetEnd != std::string::npos) request.path = data.substr(target + 1, targetEnd - target - 1);
  std::string head = data.substr(0, end + 2);
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  request.length = std::strtoull(HeaderValue(head, "content-length:").c_str(), nullptr, 10);
  request.expectContinue = HeaderValue(head, "expect:") == "100-continue";
  request.chunked = HeaderValue(head, "transfer-encoding:").find("chunked") != std::string::npos;
  return true;
}

}  // namespace cefcollect
