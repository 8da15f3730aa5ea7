// Plain TCP on 127.0.0.1 for the test servers: a listening socket on an ephemeral port, and an
// accept loop that hands each connection, one at a time, to a handler.
#ifndef TESTS_SUPPORT_LOOPBACK_ACCEPTOR_H
#define TESTS_SUPPORT_LOOPBACK_ACCEPTOR_H

#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

// A socket listening on 127.0.0.1 with an ephemeral port; aborts the test program on failure.
int ListenOnLoopback(int& port);
// A socket connected to 127.0.0.1:port, or -1.
int ConnectToLoopback(int port);

class LoopbackAcceptor {
 public:
  // `handle` gets each accepted connection on the acceptor's thread; the socket is closed when it
  // returns.
  explicit LoopbackAcceptor(std::function<void(int fd)> handle);
  ~LoopbackAcceptor();
  LoopbackAcceptor(const LoopbackAcceptor&) = delete;
  LoopbackAcceptor& operator=(const LoopbackAcceptor&) = delete;
  int port() const { return port_; }
  // True once the acceptor is being destroyed; a handler that waits must look at it.
  bool Stopping() const;

 private:
  void Serve();
  int fd_ = -1;
  int port_ = 0;
  std::function<void(int)> handle_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace testsupport

#endif
