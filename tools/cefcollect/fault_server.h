// cefcollect's fault modes: a raw TLS server on the bind address (OpenSSL, a thread a connection)
// that misbehaves as its mode says, for a sender to rehearse resets, truncated or missing
// answers, stalls and trickles. A peer that goes away mid-answer must not kill the process: the
// program ignores SIGPIPE.
#ifndef TOOLS_CEFCOLLECT_FAULT_SERVER_H
#define TOOLS_CEFCOLLECT_FAULT_SERVER_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "tools/cefcollect/collect_options.h"
#include "tools/cefcollect/post_book.h"

struct ssl_st;
struct ssl_ctx_st;

namespace cefcollect {

// The message for an address and port that cannot be listened on (`why` an errno value, 0
// unknown).
std::string ListenError(const std::string& address, int port, int why);

class FaultServer {
 public:
  FaultServer(const CollectOptions& options, PostBook& book);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // Loads the certificate, binds the address and starts accepting. False with `error` set.
  bool Start(std::string& error);
  // Ends every connection, held ones included, and joins their threads.
  void Stop();
  int Port() const { return port_; }

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void Serve(int fd);
  void Misbehave(ssl_st* ssl, int fd, const std::string& peer);
  // The early modes: the answer's head before the body (of `length` bytes, `body` its start),
  // then the body read whole and kept (early) or dropped before a reset (early-drop).
  void AnswerEarly(ssl_st* ssl, int fd, const PostFrom& from, size_t length, std::string& body);
  // Waits `milliseconds`, or less once Stop has begun.
  void Pause(uint32_t milliseconds) const;
  // Waits, silent, until the peer closes or the server stops.
  void Hold(int fd);
  // Writes all of `data`, `chunk` bytes at a time with the trickle pause between; false when the
  // peer has gone or the server stops.
  bool Send(ssl_st* ssl, const std::string& data, size_t chunk);

  const CollectOptions options_;
  PostBook& book_;
  ssl_ctx_st* context_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::set<int> open_;  // connections Stop shuts down to wake their threads
  std::list<Worker> workers_;
  std::thread acceptor_;
};

}  // namespace cefcollect

#endif
