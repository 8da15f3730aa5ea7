// The sockets a session's transfers run on, kept connections included. libcurl names a transfer's
// socket only once the transfer is over, so the request's connection is found among the sockets
// the session opened by its local port.
//
// Thread rule: used on the thread that runs the session's requests.
#ifndef HOSTSERVICES_KEPT_CONNECTION_H
#define HOSTSERVICES_KEPT_CONNECTION_H

#include <vector>

namespace tl {

class KeptConnections {
 public:
  // A connection's socket was opened to a peer's `port`.
  void Opened(int fd, long port);
  void Closed(int fd);
  // The open socket bound to `localPort`, -1 when none is.
  int FindByLocalPort(long localPort) const;
  // The peer port of the last connection tried (0 before any).
  long LastTriedPort() const { return triedPort_; }
  void ForgetTriedPort() { triedPort_ = 0; }

 private:
  std::vector<int> open_;
  long triedPort_ = 0;
};

}  // namespace tl

#endif
