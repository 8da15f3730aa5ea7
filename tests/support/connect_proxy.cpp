/*
 * Answers one client's CONNECT request and then copies bytes between that client and a loopback
 * server until either side ends. The acceptor hands each client socket to Tunnel, which parses the
 * request, records the target, connects and relays. The list of targets is shared with callers of
 * Tunnels, so both sides take the mutex.
 */
#include "tests/support/connect_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {
namespace {

bool SendAll(int fd, const char* data, size_t length) {
  while (length != 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the test process.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ConnectProxy::ConnectProxy() : acceptor_([this](int client) { Tunnel(client); }) {}

std::string ConnectProxy::Url() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.port());
}

std::vector<std::string> ConnectProxy::Tunnels() const {
  std::lock_guard<std::mutex> g(mutex_);
  return tunnels_;
}

void ConnectProxy::Tunnel(int client) {
  // "CONNECT 127.0.0.1:PORT HTTP/1.1" and headers, up to the empty line.
  std::string request;
  char buffer[16384];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
  }
  const size_t space = request.find(' ');
  // Without any space, `space + 1` wraps to 0 and this search fails too, so the check below
  // returns before substr runs.
  const size_t end = request.find(' ', space + 1);
  if (request.compare(0, 8, "CONNECT ") != 0 || end == std::string::npos) return;
  const std::string target = request.substr(space + 1, end - space - 1);
  {
    // Recorded before connecting, so refused targets are listed as well.
    std::lock_guard<std::mutex> g(mutex_);
    tunnels_.push_back(target);
  }
  const size_t colon = target.rfind(':');
  const int server = target.compare(0, colon, "127.0.0.1") == 0 && colon != std::string::npos
                         ? ConnectToLoopback(std::atoi(target.c_str() + colon + 1))
                         : -1;
  if (server < 0) {
    static const char kRefused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    SendAll(client, kRefused, sizeof kRefused - 1);
    return;
  }
  static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (SendAll(client, kEstablished, sizeof kEstablished - 1)) {
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    for (;;) {
      // The 50 ms timeout lets an idle tunnel notice that the acceptor is stopping.
      if (poll(ends, 2, 50) < 0 || acceptor_.Stopping()) break;
      bool open = true;
      for (int i = 0; i < 2 && open; ++i) {
        // Hang-ups and errors also go to recv, which delivers bytes still queued before it reports
        // the end.
        if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = recv(ends[i].fd, buffer, sizeof buffer, 0);
        open = n > 0 && SendAll(ends[1 - i].fd, buffer, static_cast<size_t>(n));
      }
      if (!open) break;
    }
  }
  close(server);
}

}  // namespace testsupport
