// Loopback servers for the upload tests, each on an ephemeral port of 127.0.0.1:
//   HttpsTestServer   a real HTTPS server (cpp-httplib) that records each POST body and answers a
//                     chosen status, or holds the request unanswered until released;
//   SilentListener    accepts TCP connections and never speaks (a TLS handshake that never ends);
//   ResetTlsServer    completes the handshake, reads part of the body and resets the connection.
#ifndef TESTS_SUPPORT_HTTPS_TEST_SERVER_H
#define TESTS_SUPPORT_HTTPS_TEST_SERVER_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_certs.h"

namespace httplib {
class SSLServer;
}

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

class ResetTlsServer {
 public:
  // Resets each connection once `resetAfter` bytes of the request have arrived.
  ResetTlsServer(const TestCertificate& certificate, size_t resetAfter);
  ~ResetTlsServer();
  ResetTlsServer(const ResetTlsServer&) = delete;
  ResetTlsServer& operator=(const ResetTlsServer&) = delete;
  std::string Url() const;
  size_t Resets() const;

 private:
  void Serve();
  int fd_ = -1;
  int port_ = 0;
  size_t resetAfter_;
  void* context_ = nullptr;  // SSL_CTX*, owned
  std::thread thread_;
  mutable std::mutex mutex_;
  size_t resets_ = 0;
  bool stopping_ = false;
};

}  // namespace testsupport

#endif
