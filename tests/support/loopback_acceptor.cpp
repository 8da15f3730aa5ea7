/*
 * Opens loopback TCP sockets and serves one of them on a thread of its own. Serve runs a handler
 * to its end before it accepts again, so further clients queue in the listen backlog meanwhile.
 * The destructor joins that thread, so a handler that waits has to watch Stopping or the join
 * never ends.
 */
#include "tests/support/loopback_acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace testsupport {

int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 at the bind, so the kernel picks a free one, and getsockname reads it back
  // into address.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("test listener");
    std::abort();
  }
  port = ntohs(address.sin_port);
  return fd;
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

LoopbackAcceptor::LoopbackAcceptor(std::function<void(int fd)> handle) : handle_(std::move(handle)) {
  fd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

LoopbackAcceptor::~LoopbackAcceptor() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  // Wakes the poll in Serve, which then finds stopping_ set; the descriptor is closed only after
  // the join, so Serve cannot poll a reused number.
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  close(fd_);
}

bool LoopbackAcceptor::Stopping() const {
  std::lock_guard<std::mutex> g(mutex_);
  return stopping_;
}

void LoopbackAcceptor::Serve() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) < 0 || Stopping()) return;
    if ((p.revents & POLLIN) == 0) continue;
    const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    handle_(client);
    close(client);
  }
}

}  // namespace testsupport
