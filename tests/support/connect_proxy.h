// An HTTP CONNECT proxy on 127.0.0.1 for the proxy tests: it opens each tunnel the client asks
// for (to 127.0.0.1 only), relays the bytes both ways and remembers where each tunnel went. It
// never sees inside the TLS it carries.
#ifndef TESTS_SUPPORT_CONNECT_PROXY_H
#define TESTS_SUPPORT_CONNECT_PROXY_H

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/loopback_acceptor.h"

namespace testsupport {

class ConnectProxy {
 public:
  ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // "http://127.0.0.1:PORT", as https_proxy names it.
  std::string Url() const;
  // The "HOST:PORT" of each CONNECT request, in order.
  std::vector<std::string> Tunnels() const;

 private:
  void Tunnel(int client);
  mutable std::mutex mutex_;
  std::vector<std::string> tunnels_;
  LoopbackAcceptor acceptor_;  // last: its thread ends before the members above go
};

}  // namespace testsupport

#endif
