// cefcollect's receiver: an HTTPS server on its bind address (127.0.0.1 unless told) that takes
// the POSTs to its path, keeps each body it accepts as a numbered file with a line in the store's
// index, and answers a chosen status (the first N posts fail with 503), with GET /health for a
// monitor; or, in a fault mode, the raw TLS server that misbehaves as the mode says.
#ifndef TOOLS_CEFCOLLECT_COLLECT_SERVER_H
#define TOOLS_CEFCOLLECT_COLLECT_SERVER_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tools/cefcollect/collect_options.h"
#include "tools/cefcollect/post_book.h"

namespace httplib {
class SSLServer;
}

namespace cefcollect {

class FaultServer;

class CollectServer {
 public:
  // `out` receives one line per post (and the JSON of each report with decode); it must outlive
  // the server.
  CollectServer(const CollectOptions& options, std::ostream& out);
  ~CollectServer();
  CollectServer(const CollectServer&) = delete;
  CollectServer& operator=(const CollectServer&) = delete;

  // Binds the address and starts serving (the real server, or the fault mode's) on threads of its
  // own. False with `error` set when the certificate, the key, the store or the port cannot be
  // used.
  bool Start(std::string& error);
  void Stop();
  int Port() const { return port_; }
  uint64_t Posts() const { return book_.Posts(); }

 private:
  bool StartKind(std::string& error);

  CollectOptions options_;
  PostBook book_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<FaultServer> faults_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace cefcollect

#endif
