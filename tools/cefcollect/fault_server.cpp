#include "tools/cefcollect/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tools/cefcollect/request_head.h"

namespace cefcollect {
namespace {

bool ReadHead(SSL* ssl, RequestHead& request) {
  std::string data;
  char buffer[16384];
  while (!ParseRequestHead(data, request)) {
    // Checked before each read, so the data can pass kMaxHead by up to one buffer before the head
    // is given up.
    if (data.size() > kMaxHead) return false;
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads until `body` holds `want` bytes; false when the peer went first.
bool ReadBody(SSL* ssl, std::string& body, size_t want) {
  char buffer[16384];
  // The body may start with bytes that came along with the head; if these already reach `want`,
  // nothing is read, which would otherwise block.
  while (body.size() < want) {
    const int n = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, want - body.size())));
    if (n <= 0) return false;
    body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

std::string StatusLine(int status) {
  const char* reason = status == 200 ? "OK" : status == 503 ? "Service Unavailable" : "Answer";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// The head of an answer whose body has `length` bytes; the connection closes after it unless
// `keep`.
std::string AnswerHead(int status, size_t length, bool keep = false) {
  return StatusLine(status) + "Content-Type: text/plain\r\nContent-Length: " +
         std::to_string(length) + (keep ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
}

// A whole answer, whose headers promise `promised` more body bytes than `text` holds.
std::string Answer(int status, const std::string& text, size_t promised = 0) {
  return AnswerHead(status, text.size() + promised) + text;
}

// Closing with unread data and a zero linger sends a reset, not an orderly end.
void ResetOnClose(int fd) {
  const linger abort{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

bool KeepsConnections(Mode mode) { return mode == Mode::kResetSecond || mode == Mode::kCloseSecond; }
bool AnswersEarly(Mode mode) { return mode == Mode::kEarly || mode == Mode::kEarlyDrop; }

std::string Describe(Mode mode) {
  switch (mode) {
    case Mode::kReset: return "accepted, to be reset in the middle of its body";
    case Mode::kEmpty: return "accepted, to be closed without an answer";
    case Mode::kShort: return "accepted, to get a truncated answer";
    case Mode::kStall: return "accepted, never to be answered";
    case Mode::kStallHandshake: return "accepted, TLS never started";
    case Mode::kSlow: return "accepted, to get its answer a byte at a time";
    case Mode::kCloseAfterStatus: return "accepted, to get a status line only";
    case Mode::kResetSecond: return "accepted, kept for a second request to be read and reset";
    case Mode::kCloseSecond: return "accepted, kept for a second request to be read and closed";
    case Mode::kEarly: return "accepted, to be answered before its body is read";
    case Mode::kEarlyDrop: return "accepted, to be answered before its body, which is dropped";
    default: return "accepted";
  }
}

// The sender's address, as a text.
std::string PeerOf(int fd) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  // The "?" stays when the peer has already gone and getpeername fails.
  char text[INET6_ADDRSTRLEN] = "?";
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
    const void* address = peer.ss_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
    if (inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr) std::strcpy(text, "?");
  }
  return text;
}

}  // namespace

std::string ListenError(const std::string& address, int port, int why) {
  const std::string where = HostPort(address, port);
  return why == EADDRINUSE ? "cannot listen: " + where + " is in use"
                           : "cannot listen on " + where +
                                 (why != 0 ? std::string(": ") + std::strerror(why) : "");
}

FaultServer::FaultServer(const CollectOptions& options, PostBook& book)
    : options_(options), book_(book) {}

FaultServer::~FaultServer() { Stop(); }

bool FaultServer::Start(std::string& error) {
  context_ = SSL_CTX_new(TLS_server_method());
  if (context_ == nullptr ||
      SSL_CTX_use_certificate_chain_file(context_, options_.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(context_) != 1) {
    ERR_clear_error();
    error = "cannot use the certificate " + options_.certFile + " with the key " + options_.keyFile;
    SSL_CTX_free(context_);
    context_ = nullptr;
    return false;
  }
  // The address was checked when the arguments were read.
  sockaddr_storage address{};
  socklen_t size = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, options_.bindAddress.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(options_.port));
    size = sizeof *v4;
  } else if (inet_pton(AF_INET6, options_.bindAddress.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(options_.port));
    size = sizeof *v6;
  }
  listenFd_ = size == 0 ? -1 : socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  // A small receive buffer (the connections take it from the listener): the early answer goes
  // out while the body is still on its way, however fast the link.
  const int small = 16384;
  if (listenFd_ >= 0 && AnswersEarly(options_.mode)) {
    setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listenFd_, 64) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    error = ListenError(options_.bindAddress, options_.port, errno);
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    SSL_CTX_free(context_);
    context_ = nullptr;
    return false;
  }
  port_ = ntohs(address.ss_family == AF_INET6 ? v6->sin6_port : v4->sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void FaultServer::Stop() {
  // The listening descriptor doubles as the started mark: a second Stop, such as the destructor's,
  // does nothing.
  if (listenFd_ < 0) return;
  // Set before the shutdown, so that the acceptor finds it when its accept fails and does not loop
  // again.
  stopping_ = true;
  // Wakes the blocked accept, then every read or write of a connection.
  shutdown(listenFd_, SHUT_RDWR);
  // Once the acceptor has ended, no worker can be added, so the list can be walked below without
  // the lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    // Held only for this loop: a worker needs the same mutex to take its descriptor out, so
    // joining under it would deadlock.
    std::lock_guard<std::mutex> g(mutex_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
  }
  for (Worker& w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
  workers_.clear();
  close(listenFd_);
  listenFd_ = -1;
  SSL_CTX_free(context_);
  context_ = nullptr;
}

void FaultServer::AcceptLoop() {
  while (!stopping_) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      // Out of descriptors, the waiting connection stays queued and accept fails again at once;
      // the pause keeps the loop from spinning.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_.insert(fd);
    // Finished connections are joined here, so a long run does not pile up threads.
    for (auto it = workers_.begin(); it != workers_.end();) {
      // A worker sets this last, after its final use of the mutex, so joining it here with the
      // mutex held cannot deadlock.
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    workers_.emplace_back();
    // The thread keeps this reference; list elements stay where they are while others are added or
    // erased.
    Worker& worker = workers_.back();
    worker.thread = std::thread([this, fd, &worker] {
      Serve(fd);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Erased before the close: once closed, the number may be given to another descriptor,
        // which Stop would then shut down by mistake.
        open_.erase(fd);
      }
      close(fd);
      worker.done = true;
    });
  }
}

void FaultServer::Serve(int fd) {
  const std::string peer = PeerOf(fd);
  book_.Connection(peer, Describe(options_.mode));
  if (options_.mode == Mode::kStallHandshake) {
    Hold(fd);
    return;
  }
  SSL* ssl = SSL_new(context_);
  if (ssl == nullptr) return;
  if (SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) Misbehave(ssl, fd, peer);
  // Frees the TLS state but leaves the socket open; the worker closes it after Serve returns.
  SSL_free(ssl);
  ERR_clear_error();
}

void FaultServer::Misbehave(SSL* ssl, int fd, const std::string& peer) {
  // Only the modes that keep connections read a second request on one.
  for (int n = 1; n == 1 || KeepsConnections(options_.mode); ++n) {
    RequestHead request;
    if (!ReadHead(ssl, request)) return;
    const PostFrom from{peer, request.path};
    if (request.chunked) {
      Send(ssl, Answer(book_.Refuse(from, 411, ""), "not stored\n"), 0);
      return;
    }
    if (request.length > options_.maxBody) {
      Send(ssl, Answer(book_.Refuse(from, 413, std::to_string(request.length)), "not stored\n"), 0);
      return;
    }
    if (request.expectContinue && !Send(ssl, "HTTP/1.1 100 Continue\r\n\r\n", 0)) return;
    std::string body = std::move(request.bodyStart);
    if (AnswersEarly(options_.mode)) {
      AnswerEarly(ssl, fd, from, request.length, body);
      return;
    }
    if (options_.mode == Mode::kReset) {
      ReadBody(ssl, body, request.length / 2);
      book_.Unanswered(from, body.size(), "reset in the middle of the body");
      ResetOnClose(fd);
      return;
    }
    if (!ReadBody(ssl, body, request.length)) {
      book_.Unanswered(from, body.size(), "the sender went before its body ended");
      return;
    }
    if (KeepsConnections(options_.mode)) {
      if (n == 1) {
        const int status = book_.Answer(from, body);
        const std::string text = status / 100 == 2 ? "stored\n" : "not stored\n";
        if (!Send(ssl, AnswerHead(status, text.size(), true) + text, 0)) return;
        continue;
      }
      // At once: the acknowledgement of the body's last bytes may ride only on the reset.
      if (options_.mode == Mode::kResetSecond) {
        book_.Unanswered(from, body.size(), "read whole, then reset unanswered");
        ResetOnClose(fd);
      } else {
        book_.Unanswered(from, body.size(), "read whole, then closed unanswered");
        SSL_shutdown(ssl);
      }
      return;
    }
    if (options_.mode == Mode::kEmpty) {
      book_.Unanswered(from, body.size(), "closed without an answer");
      SSL_shutdown(ssl);
      return;
    }
    if (options_.mode == Mode::kStall) {
      book_.Unanswered(from, body.size(), "never answered");
      Hold(fd);
      return;
    }
    // The modes that do answer: a 2xx tells the sender the report arrived, so it is kept.
    const int status = book_.Answer(from, body);
    const std::string text = status / 100 == 2 ? "stored\n" : "not stored\n";
    if (options_.mode == Mode::kCloseAfterStatus) {
      Send(ssl, StatusLine(status), 0);
    } else if (options_.mode == Mode::kShort) {
      Send(ssl, Answer(status, text.substr(0, 2), 100), 0);
    } else if (Send(ssl, Answer(status, text), 1)) {
      SSL_shutdown(ssl);
    }
  }
}

void FaultServer::AnswerEarly(ssl_st* ssl, int fd, const PostFrom& from, size_t length,
                              std::string& body) {
  static const std::string kText = "ok\n";
  // The status line and headers now; the answer's body only after the request's.
  if (!Send(ssl, AnswerHead(options_.status, kText.size()), 0)) return;
  // The rest of the body waits unread a while, so the sender sees the answer before it can have
  // its whole body taken, even on a loaded machine that runs the sender late.
  Pause(500);
  const int on = 1;
  char buffer[16384];
  while (body.size() < length) {
    const int n = SSL_read(ssl, buffer, static_cast<int>(std::min(sizeof buffer, length - body.size())));
    if (n <= 0) {
      book_.Unanswered(from, body.size(), "answered early; the sender went before its body ended");
      return;
    }
    body.append(buffer, static_cast<size_t>(n));
    // Every byte read is acknowledged at once, so the sender sees its whole body taken.
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
  if (options_.mode == Mode::kEarly) {
    book_.Answer(from, body);
    if (Send(ssl, kText, 0)) SSL_shutdown(ssl);
    return;
  }
  book_.Unanswered(from, body.size(), "answered early, body dropped, then reset");
  // Time for the last acknowledgement to arrive before the reset, which carries none.
  Pause(200);
  ResetOnClose(fd);
}

void FaultServer::Hold(int fd) {
  char discard[4096];
  while (!stopping_) {
    // The 100 ms limit lets the loop notice a stop; whatever the peer sends is read and dropped,
    // so that its close can be seen.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0 && recv(fd, discard, sizeof discard, 0) <= 0) return;
  }
}

bool FaultServer::Send(SSL* ssl, const std::string& data, size_t chunk) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (stopping_) return false;
    const size_t n = chunk == 0 ? data.size() - sent : std::min(chunk, data.size() - sent);
    if (SSL_write(ssl, data.data() + sent, static_cast<int>(n)) <= 0) return false;
    sent += n;
    if (chunk == 0 || sent == data.size()) continue;
    Pause(options_.trickleMs);
  }
  return true;
}

void FaultServer::Pause(uint32_t milliseconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace cefcollect
