// cefcollect's receiver: an HTTPS server on 127.0.0.1 that takes every POST, keeps each body it
// accepts as a numbered file, and answers a chosen status (the first N posts fail with 503).
#ifndef TOOLS_CEFCOLLECT_COLLECT_SERVER_H
#define TOOLS_CEFCOLLECT_COLLECT_SERVER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace cefcollect {

struct CollectOptions {
  std::string certFile;
  std::string keyFile;
  int port = 8443;           // 0: any free port
  std::string storeDir;      // empty: bodies are not kept
  int status = 200;          // the answer after the failing ones
  uint32_t failFirst = 0;    // this many posts are answered 503 first
  bool decode = false;       // print each report as JSON
  size_t maxBody = 64 * 1024 * 1024;  // larger bodies are answered 413; well above 16 MiB reports
};

// The usage text, for --help and errors.
std::string Usage();
// Parses the arguments after the program name. False with `error` set on anything unknown,
// missing or out of range.
bool ParseCollectArgs(int argc, const char* const* argv, CollectOptions& options,
                      std::string& error);

class CollectServer {
 public:
  // `out` receives one line per post (and the JSON of each report with decode); it must outlive
  // the server.
  CollectServer(const CollectOptions& options, std::ostream& out);
  ~CollectServer();
  CollectServer(const CollectServer&) = delete;
  CollectServer& operator=(const CollectServer&) = delete;

  // Binds 127.0.0.1 and starts serving on a thread of its own. False with `error` set when the
  // certificate, the key, the store or the port cannot be used.
  bool Start(std::string& error);
  void Stop();
  int Port() const { return port_; }
  uint64_t Posts() const;

 private:
  // Counts and prints a post that is answered without reading or storing it.
  int Refuse(int status, const std::string& size);
  int Answer(const std::string& body);

  CollectOptions options_;
  std::ostream& out_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  uint64_t posts_ = 0;
  uint64_t nextFile_ = 1;
};

}  // namespace cefcollect

#endif
