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
  if (!book_.Open(error)) return false;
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
  server_->set_read_timeout(std::chrono::milliseconds(options_.readTimeoutMs));
  // The answer's head and body go out in separate writes: without this, a kept connection's next
  // request waits for the sender's delayed acknowledgement (40 ms) before the answer is whole.
  server_->set_tcp_nodelay(true);
  // Like a fleet's server, a connection is kept for many posts, not the library's five.
  server_->set_keep_alive_max_count(1000);
  // For a pilot's monitoring: the receiver is up. Never indexed, never printed.
  server_->Get("/health", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("ok\n", "text/plain");
  });
  // The reader form takes the body as it comes: the plain form would parse a body sent as
  // application/x-www-form-urlencoded (libcurl's default) as a form and refuse it past 8 KiB.
  server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    const PostFrom from{request.remote_addr, request.path};
    if (request.path != options_.path || request.is_multipart_form_data()) {
      // Another path is not the module's; a multipart body is not a report (the parts would be
      // lost). Neither is taken, and the unread body ends the connection.
      response.status = book_.Refuse(from, request.path != options_.path ? 404 : 415,
                                     request.get_header_value("Content-Length"));
      response.set_header("Connection", "close");
    } else {
      std::string body;
      const bool whole = reader([&body](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // Past maxBody the library has answered 413 already. A body that did not arrive whole in
      // time is no fault of the report: 408 tells the sender to try again.
      response.status = whole ? book_.Answer(from, body)
                              : book_.Refuse(from, response.status == 413 ? 413 : 408,
                                             std::to_string(body.size()));
      if (!whole) response.set_header("Connection", "close");
    }
    response.set_content(response.status / 100 == 2 ? "stored\n" : "not stored\n", "text/plain");
  });
  // SO_REUSEADDR only: the library's SO_REUSEPORT would let a second receiver bind this port
  // beside a running one, and the kernel would split the posts between them.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  errno = 0;
  const char* address = options_.bindAddress.c_str();
  port_ = options_.port == 0 ? server_->bind_to_any_port(address)
                             : (server_->bind_to_port(address, options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    error = ListenError(options_.bindAddress, options_.port, errno);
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
