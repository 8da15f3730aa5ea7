/*
 * Runs TLS servers on the loopback address for client tests, from a normal HTTP server to ones
 * that stall, cut or reset an exchange at a chosen point. HttpsTestServer wraps httplib and
 * answers from settings the test may change while it runs. The servers with scripted behaviour
 * build on LoopbackTlsServer, which does the handshake on an accepted socket and hands the session
 * to their handler, where HTTP is read and written by hand. What the handlers record is guarded by
 * a mutex, because the test reads it from another thread.
 */
#include "tests/support/https_test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "tests/support/bounded_wait.h"

namespace testsupport {
namespace {

std::string LoopbackUrl(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// The session takes the environment's proxy; a proxy of the machine running the tests must not
// carry their loopback posts. The proxy tests set their own.
const bool kNoMachineProxy = [] {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  return true;
}();

}  // namespace

// The handler is registered and the port bound before the thread starts, and the constructor
// returns only once the loop runs, so a client may connect straight away.
HttpsTestServer::HttpsTestServer(const TestCertificate& certificate)
    : server_(new httplib::SSLServer(certificate.certFile.c_str(), certificate.keyFile.c_str())) {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "test server: certificate %s not usable\n", certificate.certFile.c_str());
    std::abort();
  }
  server_->set_payload_max_length(64 * 1024 * 1024);  // reports go up to 16 MiB
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded and announced before the hold, so WaitForRequests also sees a post that is still
    // being held.
    bodies_.push_back(request.body);
    cv_.notify_all();
    // Waiting gives up the mutex, so other posts can arrive and the test can change the settings.
    // A held post gets the answer in force after its release: Answer(503, "") called during the
    // hold applies to it.
    cv_.wait(lock, [this] { return !hold_ || released_; });
    // The hook runs with mutex_ held, so it must not call back into methods that lock it, such as
    // Bodies or Release.
    if (hook_) hook_(request.body);
    // An empty marker has to be ruled out first, since find would report it in every body.
    const bool marked = !marker_.empty() && request.body.find(marker_) != std::string::npos;
    response.status = marked ? markerStatus_ : status_;
    response.set_content(responseBody_, "text/plain");
  });
  // Without the library's SO_REUSEPORT: no other socket may share the port and take connections.
  server_->set_socket_options([](int socket) {
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::perror("test server: cannot listen on 127.0.0.1");
    std::abort();
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the listening loop runs would be lost, and the loop would never end.
  if (!PollWithin([this] { return server_->is_running(); }, "the test server's listening loop")) {
    EndTheHungTest("the test server's start");
  }
}

HttpsTestServer::~HttpsTestServer() {
  // Held handlers must be let go first: the listening loop waits for its running handlers when it
  // ends, so the join would otherwise never return.
  Release();
  server_->stop();
  thread_.join();
}

std::string HttpsTestServer::Url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_);
}

void HttpsTestServer::Answer(int status, const std::string& body) {
  std::lock_guard<std::mutex> g(mutex_);
  status_ = status;
  responseBody_ = body;
}

// Replaces only the status; a marked post still gets the body set by Answer. An empty marker turns
// the rule off.
void HttpsTestServer::AnswerWhenBodyContains(const std::string& marker, int status) {
  std::lock_guard<std::mutex> g(mutex_);
  marker_ = marker;
  markerStatus_ = status;
}

void HttpsTestServer::OnEachRequest(std::function<void(const std::string& body)> hook) {
  std::lock_guard<std::mutex> g(mutex_);
  hook_ = std::move(hook);
}

void HttpsTestServer::HoldRequests() {
  std::lock_guard<std::mutex> g(mutex_);
  hold_ = true;
  // Clearing the flag lets a test hold again after an earlier Release, which leaves hold_ set.
  released_ = false;
}

void HttpsTestServer::Release() {
  std::lock_guard<std::mutex> g(mutex_);
  released_ = true;
  cv_.notify_all();
}

// The count runs from the server's start, not from the last call: after two posts, a wait for 3
// needs one more. Past the bound the test is marked failed, but the call still returns.
void HttpsTestServer::WaitForRequests(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitWithin(cv_, lock, [&] { return bodies_.size() >= count; },
             std::to_string(count) + " posts' arrival at the test server");
}

std::vector<std::string> HttpsTestServer::Bodies() const {
  std::lock_guard<std::mutex> g(mutex_);
  return bodies_;
}

size_t HttpsTestServer::Requests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return bodies_.size();
}

// No code here accepts or answers. The kernel completes the TCP connection by itself, so a client
// gets connected and then waits in its TLS handshake.
SilentListener::SilentListener() { fd_ = ListenOnLoopback(port_); }
SilentListener::~SilentListener() { close(fd_); }
std::string SilentListener::Url() const { return LoopbackUrl(port_); }

LoopbackTlsServer::LoopbackTlsServer(const TestCertificate& certificate, Handler handle)
    : handle_(std::move(handle)) {
  // A client that goes away mid-answer must fail the server's write, not end the test program.
  signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The server side takes any certificate, weak ones included: judging them is the client's part.
  if (ctx != nullptr) SSL_CTX_set_security_level(ctx, 0);
  if (ctx == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx, certificate.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::abort();
  }
  context_ = ctx;
  // Created last, because a client may connect at once and its handler needs context_. SSL_free
  // does not close the socket, so a linger option set by a handler still takes effect at the later
  // close.
  acceptor_ = std::make_unique<LoopbackAcceptor>([this](int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) == 1) handle_(ssl, client);
    SSL_free(ssl);
  });
}

LoopbackTlsServer::~LoopbackTlsServer() {
  stopping_ = true;  // before the acceptor waits for a handler that may be waiting itself
  acceptor_.reset();
  // Freed only after the acceptor is gone, since its handler makes sessions from this context.
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string LoopbackTlsServer::Url() const { return LoopbackUrl(acceptor_->port()); }

ResetTlsServer::ResetTlsServer(const TestCertificate& certificate, size_t resetAfter)
    : resetAfter_(resetAfter), server_(certificate, [this](SSL* ssl, int client) {
        size_t received = 0;
        char buffer[16384];
        // Counts decrypted bytes, the request head included, and may overshoot by part of a read:
        // with a limit of 20000, a first read of 16384 leads to a second. A client that ends
        // earlier is not counted as a reset.
        while (received < resetAfter_) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          received += static_cast<size_t>(n);
        }
        // Counted before the reset goes out: the client may look as soon as it sees it.
        if (received >= resetAfter_) {
          std::lock_guard<std::mutex> g(mutex_);
          ++resets_;
        }
        // Closing with unread data and a zero linger sends a reset, not an orderly end.
        linger hard{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }) {}

size_t ResetTlsServer::Resets() const {
  std::lock_guard<std::mutex> g(mutex_);
  return resets_;
}

ScriptedTlsServer::ScriptedTlsServer(const TestCertificate& certificate, TlsAnswerScript script)
    : script_(std::move(script)),
      server_(certificate, [this](SSL* ssl, int) { Answer(ssl); }) {}

std::vector<std::string> ScriptedTlsServer::RequestHeads() const {
  std::lock_guard<std::mutex> g(mutex_);
  return heads_;
}

uint64_t ScriptedTlsServer::BytesWritten() const {
  std::lock_guard<std::mutex> g(mutex_);
  return written_;
}

void ScriptedTlsServer::Answer(SSL* ssl) {
  // The whole request first: its head, then as many body bytes as it declares.
  std::string request;
  size_t headEnd = std::string::npos;
  size_t bodyLength = 0;
  char buffer[16384];
  // With a head of 100 bytes before the blank line and a declared body of 50, reading goes on to
  // 154 bytes. With answerBeforeBody it stops once the head is complete.
  while (headEnd == std::string::npos ||
         (!script_.answerBeforeBody && request.size() < headEnd + 4 + bodyLength)) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return;
    request.append(buffer, static_cast<size_t>(n));
    // Searching the whole buffer again finds a blank line that was split between two reads. The
    // block runs once per request, as headEnd is set from then on.
    if (headEnd == std::string::npos && (headEnd = request.find("\r\n\r\n")) != std::string::npos) {
      std::string head = request.substr(0, headEnd);
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Stored before the lowering below, so RequestHeads shows the header names as the client
        // spelled them.
        heads_.push_back(head);
      }
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The leading line break keeps a longer name that merely ends in content-length from
      // matching. The pattern is 17 characters long, hence the offset of the number, and strtoull
      // skips the space before it. Without the header the body counts as empty.
      const size_t at = head.find("\r\ncontent-length:");
      if (at != std::string::npos) bodyLength = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    }
  }
  const auto write = [&](const std::string& bytes) {
    // A chunk of 0 sends everything in one write. Ten bytes with a chunk of 4 go out as 4, 4 and
    // 2, with the pause before the second and third.
    const size_t step = script_.chunk == 0 ? bytes.size() : script_.chunk;
    for (size_t at = 0; at < bytes.size(); at += step) {
      if (at != 0 && script_.pause.count() != 0) std::this_thread::sleep_for(script_.pause);
      // Looked at before each piece, so that a long, slow answer does not hold up the server's
      // destructor to its end.
      if (server_.Stopping()) return false;
      const int length = static_cast<int>(std::min(step, bytes.size() - at));
      if (SSL_write(ssl, bytes.data() + at, length) != length) return false;
      std::lock_guard<std::mutex> g(mutex_);
      written_ += static_cast<uint64_t>(length);
    }
    return true;
  };
  if (!write(script_.answer)) return;
  // Left only by a failed write or a stopping server, so holdOpen matters only when there is no
  // filler. The pause is repeated here because write does not pause before its first piece.
  while (!script_.endlessFiller.empty()) {
    if (script_.pause.count() != 0) std::this_thread::sleep_for(script_.pause);
    if (!write(script_.endlessFiller)) return;
  }
  while (script_.holdOpen && !server_.Stopping()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

KeepingTlsServer::KeepingTlsServer(const TestCertificate& certificate,
                                   std::vector<std::vector<RequestFate>> plan)
    : plan_(std::move(plan)), server_(certificate, [this](SSL* ssl, int fd) { Serve(ssl, fd); }) {}

std::vector<std::string> KeepingTlsServer::Bodies() const {
  std::lock_guard<std::mutex> g(mutex_);
  return bodies_;
}

// May exceed the number of bodies: a request reset at its head, or cut off within its body, is
// counted here only.
size_t KeepingTlsServer::Heads() const {
  std::lock_guard<std::mutex> g(mutex_);
  return heads_;
}

size_t KeepingTlsServer::Connections() const {
  std::lock_guard<std::mutex> g(mutex_);
  return connections_;
}

// Plays one row of the plan: the connection's number picks the row, and each entry decides the
// fate of the next request on it. When the row is used up, the connection ends.
void KeepingTlsServer::Serve(SSL* ssl, int fd) {
  size_t connection = 0;
  {
    std::lock_guard<std::mutex> g(mutex_);
    connection = connections_++;
  }
  // A connection beyond the plan is counted, then dropped after its handshake without a byte being
  // read.
  if (connection >= plan_.size()) return;
  std::string pending;  // bytes read past the request being handled
  char buffer[16384];
  const auto readUntil = [&](const std::function<bool()>& enough) {
    // Asked before reading, so a request that already lies complete in pending does not wait for
    // more bytes.
    while (!enough()) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  const auto reset = [&] {
    // Closing with a zero linger sends a reset, whatever is still unread.
    linger hard{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  };
  for (const RequestFate fate : plan_[connection]) {
    if (!readUntil([&] { return pending.find("\r\n\r\n") != std::string::npos; })) return;
    // Unlike in ScriptedTlsServer::Answer, this offset includes the four bytes of the blank line,
    // so the body starts right at it.
    const size_t headEnd = pending.find("\r\n\r\n") + 4;
    std::string head = pending.substr(0, headEnd);
    {
      std::lock_guard<std::mutex> g(mutex_);
      ++heads_;
    }
    if (fate == RequestFate::kResetAtHead) return reset();
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = head.find("\r\ncontent-length:");
    const size_t bodyLength = at == std::string::npos ? 0 : std::strtoull(head.c_str() + at + 17, nullptr, 10);
    if (!readUntil([&] { return pending.size() >= headEnd + bodyLength; })) return;
    {
      std::lock_guard<std::mutex> g(mutex_);
      bodies_.push_back(pending.substr(headEnd, bodyLength));
    }
    // Keeps what belongs to the next request: with a head of 100, a body of 50 and 170 bytes read,
    // 20 stay.
    pending.erase(0, headEnd + bodyLength);
    // Unlike kResetAfterBody, this asks for no prompt acknowledgement, so the client may see the
    // reset without knowing that its last bytes arrived.
    if (fate == RequestFate::kDropAfterBody) return reset();
    if (fate == RequestFate::kCloseAfterBody) {
      // Sends the TLS close notice, and with no linger set the client sees an orderly end instead
      // of a reset.
      SSL_shutdown(ssl);
      return;
    }
    if (fate == RequestFate::kResetAfterBody) {
      // The client's side learns that every byte arrived before the reset comes: a delayed
      // acknowledgement would otherwise ride only on the reset, which carries none it reads.
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
      return reset();
    }
    // HTTP/1.1 without a Connection: close header keeps the connection open, so the client may
    // send the plan's next request on it.
    static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (SSL_write(ssl, kAnswer, sizeof kAnswer - 1) != static_cast<int>(sizeof kAnswer - 1)) return;
  }
}

}  // namespace testsupport
