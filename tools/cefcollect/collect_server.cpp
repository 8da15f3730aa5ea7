#include "tools/cefcollect/collect_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/dir_reader.h"
#include "tools/cefcollect/fault_server.h"

namespace cefcollect {

CollectServer::CollectServer(const CollectOptions& options, std::ostream& out)
    : options_(options), book_(options, out) {}

CollectServer::~CollectServer() { Stop(); }

bool CollectServer::Start(std::string& error) {
  if (!options_.storeDir.empty() && !platform::MakeDirectories(options_.storeDir)) {
    error = "cannot create the store directory " + options_.storeDir;
    return false;
  }
  if (IsKindMode(options_.mode)) return StartKind(error);
  faults_ = std::make_unique<FaultServer>(options_, book_);
  if (!faults_->Start(error)) {
    faults_.reset();
    return false;
  }
  port_ = faults_->Port();
  return true;
}

bool CollectServer::StartKind(std::string& error) {
  server_ = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(), options_.keyFile.c_str());
  if (!server_->is_valid()) {
    error = "cannot use the certificate " + options_.certFile + " with the key " + options_.keyFile;
    server_.reset();
    return false;
  }
  server_->set_payload_max_length(options_.maxBody);
  // The reader form takes the body as it comes: the plain form would parse a body sent as
  // application/x-www-form-urlencoded (libcurl's default) as a form and refuse it past 8 KiB.
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    if (request.is_multipart_form_data()) {
      // A multipart body is not a report: the parts would be lost, so it is never taken. The
      // unread body ends the connection.
      response.status = book_.Refuse(415, request.get_header_value("Content-Length"));
      response.set_header("Connection", "close");
    } else {
      std::string body;
      const bool whole = reader([&body](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // Past maxBody the library has answered 413 already.
      response.status = whole ? book_.Answer(body) : book_.Refuse(response.status == 413 ? 413 : 400,
                                                      std::to_string(body.size()));
    }
    response.set_content(response.status / 100 == 2 ? "stored\n" : "not stored\n", "text/plain");
  });
  // SO_REUSEADDR only: the library's SO_REUSEPORT would let a second receiver bind this port
  // beside a running one, and the kernel would split the posts between them.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Loopback only: this is a receiver for tests and demonstrations, never a public service.
  errno = 0;
  port_ = options_.port == 0 ? server_->bind_to_any_port("127.0.0.1")
                             : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    error = ListenError(options_.port, errno);
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that came before the listening loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void CollectServer::Stop() {
  if (faults_) faults_->Stop();
  faults_.reset();
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace cefcollect
