#include "hostservices/kept_connection.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace tl {

void KeptConnections::Opened(int fd, long port) {
  open_.push_back(fd);
  triedPort_ = port;
}

void KeptConnections::Closed(int fd) {
  open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

int KeptConnections::FindByLocalPort(long localPort) const {
  if (localPort <= 0) return -1;
  for (const int fd : open_) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    const int port = address.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (port == localPort) return fd;
  }
  return -1;
}

}  // namespace tl
