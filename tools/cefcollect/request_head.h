// The head of a request as cefcollect's fault modes read it: the path, the body bytes that came
// with the head, and the headers that decide how the body is read.
#ifndef TOOLS_CEFCOLLECT_REQUEST_HEAD_H
#define TOOLS_CEFCOLLECT_REQUEST_HEAD_H

#include <cstddef>
#include <string>

namespace cefcollect {

constexpr size_t kMaxHead = 64 * 1024;

struct RequestHead {
  std::string path;       // the request target without its query
  std::string bodyStart;  // body bytes that came with the head
  size_t length = 0;      // Content-Length as a number; 0 when absent or not one
  bool expectContinue = false;
  bool chunked = false;
};

// `data` read from a connection: false until it holds the blank line that ends the head.
bool ParseRequestHead(const std::string& data, RequestHead& request);

}  // namespace cefcollect

#endif
