// Loopback servers for the upload tests, each on an ephemeral port of 127.0.0.1:
//   HttpsTestServer   a real HTTPS server (cpp-httplib) that records each POST body and answers a
//                     chosen status, or holds the request unanswered until released;
//   SilentListener    accepts TCP connections and never speaks (a TLS handshake that never ends);
//   ResetTlsServer    completes the handshake, reads part of the body and resets the connection;
//   ScriptedTlsServer completes the handshake, reads the request and answers with a script
//                     (slowly, endlessly, cut short or not at all);
//   KeepingTlsServer  keeps its connections for several requests and resets them where told.
#ifndef TESTS_SUPPORT_HTTPS_TEST_SERVER_H
#define TESTS_SUPPORT_HTTPS_TEST_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_acceptor.h"
#include "tests/support/test_certs.h"

namespace httplib {
class SSLServer;
}
struct ssl_st;  // OpenSSL's SSL

namespace testsupport {

class HttpsTestServer {
 public:
  explicit HttpsTestServer(const TestCertificate& certificate);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  // "https://HOST:PORT"
  std::string Url(const std::string& host = "127.0.0.1") const;

  // The status every POST gets (200 to start with) and the response body.
  void Answer(int status, const std::string& body = "ok");
  // A POST whose body contains `marker` gets `status` instead.
  void AnswerWhenBodyContains(const std::string& marker, int status);
  // Runs before each POST is answered, on the server's thread.
  void OnEachRequest(std::function<void(const std::string& body)> hook);
  // From now on each POST waits, unanswered, until Release or the server's end.
  void HoldRequests();
  void Release();
  // Waits until `count` POSTs have arrived (their bodies read).
  void WaitForRequests(size_t count);

  std::vector<std::string> Bodies() const;
  size_t Requests() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
  int status_ = 200;
  std::string responseBody_ = "ok";
  bool hold_ = false;
  std::string marker_;
  int markerStatus_ = 0;
  std::function<void(const std::string&)> hook_;
  bool released_ = false;
};

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::string Url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The accept loop of the raw TLS servers below: one connection at a time, each handed to
// `handle` after the handshake; the connection is closed when `handle` returns.
class LoopbackTlsServer {
 public:
  using Handler = std::function<void(ssl_st* ssl, int fd)>;
  LoopbackTlsServer(const TestCertificate& certificate, Handler handle);
  ~LoopbackTlsServer();
  LoopbackTlsServer(const LoopbackTlsServer&) = delete;
  LoopbackTlsServer& operator=(const LoopbackTlsServer&) = delete;
  std::string Url() const;
  // True once the server is being destroyed; a handler that waits must look at it.
  bool Stopping() const { return stopping_.load(); }

 private:
  std::atomic<bool> stopping_{false};
  Handler handle_;
  void* context_ = nullptr;  // SSL_CTX*, owned
  std::unique_ptr<LoopbackAcceptor> acceptor_;  // ends its thread before the context goes
};

class ResetTlsServer {
 public:
  // Resets each connection once `resetAfter` bytes of the request have arrived.
  ResetTlsServer(const TestCertificate& certificate, size_t resetAfter);
  std::string Url() const { return server_.Url(); }
  size_t Resets() const;

 private:
  size_t resetAfter_;
  mutable std::mutex mutex_;
  size_t resets_ = 0;
  LoopbackTlsServer server_;  // last: its thread ends before the members above go
};

// What a ScriptedTlsServer does after it has read a whole request (headers and body).
struct TlsAnswerScript {
  std::string answer;           // written first: status line, headers, perhaps part of a body
  size_t chunk = 0;             // bytes per write; 0 writes the answer at once
  std::chrono::milliseconds pause{0};  // between two writes
  std::string endlessFiller;    // not empty: written again and again after the answer
  bool holdOpen = false;        // after the answer, the connection stays open and silent
  bool answerBeforeBody = false;  // answers once the request's head is in, reading no body
};

// A misbehaving HTTPS server: answers every request with its script, then closes the connection.
class ScriptedTlsServer {
 public:
  ScriptedTlsServer(const TestCertificate& certificate, TlsAnswerScript script);
  std::string Url() const { return server_.Url(); }
  // The header block of each request received (request line and headers, CRLF-separated).
  std::vector<std::string> RequestHeads() const;
  // Bytes of the answer the server managed to write, over all connections.
  uint64_t BytesWritten() const;

 private:
  void Answer(ssl_st* ssl);
  TlsAnswerScript script_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  uint64_t written_ = 0;
  LoopbackTlsServer server_;  // last: its thread ends before the members above go
};

// What a KeepingTlsServer does with one request on a connection.
enum class RequestFate {
  kAnswer,          // reads it whole and answers 200, keeping the connection
  kResetAtHead,     // resets the connection once the request's head is in, reading no body
  kResetAfterBody,  // reads it whole, acknowledges it, and resets the connection unanswered
  kDropAfterBody,   // reads it whole and resets at once: its acknowledgement may never arrive
  kCloseAfterBody,  // reads it whole and closes the connection cleanly, unanswered
};

// A server that keeps its connections (it never says "Connection: close"): its n-th connection
// meets the n-th list of fates, request by request, and is closed at the list's end (at once
// for a connection beyond the plan).
class KeepingTlsServer {
 public:
  KeepingTlsServer(const TestCertificate& certificate,
                   std::vector<std::vector<RequestFate>> plan);
  std::string Url() const { return server_.Url(); }
  // The bodies of the requests read whole, in order of arrival.
  std::vector<std::string> Bodies() const;
  // Requests whose head arrived, and connections accepted (each after a full handshake).
  size_t Heads() const;
  size_t Connections() const;

 private:
  void Serve(ssl_st* ssl, int fd);
  std::vector<std::vector<RequestFate>> plan_;
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
  size_t heads_ = 0;
  size_t connections_ = 0;
  LoopbackTlsServer server_;  // last: its thread ends before the members above go
};

}  // namespace testsupport

#endif
