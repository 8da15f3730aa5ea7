#include "tools/cefcollect/collect_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "farcall/farcallagent/report_body.h"
#include "platform/dir_reader.h"
#include "platform/publish_file.h"
#include "tools/cefdump/cef_json.h"

namespace cefcollect {
namespace {


bool ParseInt(const char* text, long low, long high, long& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

std::string FileName(uint64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "post-%06llu.body", static_cast<unsigned long long>(n));
  return name;
}

}  // namespace

std::string Usage() {
  return "usage: cefcollect --cert FILE --key FILE [--port N] [--store DIR] [--status CODE]\n"
         "                  [--fail-first N] [--decode]\n"
         "       cefcollect --help | --version\n"
         "Receives feedback posts over HTTPS on 127.0.0.1 and prints one line per post.\n"
         "  --cert FILE       the server's certificate (PEM, with its chain)\n"
         "  --key FILE        its private key\n"
         "  --port N          the port, 8443 by default; 0 takes any free one\n"
         "  --store DIR       keep each accepted body as DIR/post-NNNNNN.body, byte for byte\n"
         "  --status CODE     the answer to each post, 200 by default (only 2xx stores the body)\n"
         "  --fail-first N    answer the first N posts with 503\n"
         "  --decode          print each report as JSON (strings cut at 256 bytes)\n"
         "SIGINT or SIGTERM stops it.\n"
         "Exit status: 0 stopped by a signal, 1 the server cannot start (a port in use, an\n"
         "unusable certificate or store), 2 usage error.\n";
}

bool ParseCollectArgs(int argc, const char* const* argv, CollectOptions& options,
                      std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    if (arg == "--decode") {
      options.decode = true;
      continue;
    }
    if (arg != "--cert" && arg != "--key" && arg != "--store" && arg != "--port" &&
        arg != "--status" && arg != "--fail-first") {
      error = "unknown argument: " + arg;
      return false;
    }
    if (value == nullptr) {
      error = arg + " needs a value";
      return false;
    }
    ++i;
    if (arg == "--cert") {
      options.certFile = value;
    } else if (arg == "--key") {
      options.keyFile = value;
    } else if (arg == "--store") {
      options.storeDir = value;
    } else if (arg == "--port") {
      if (!ParseInt(value, 0, 65535, number)) {
        error = "--port wants 0 to 65535, not " + std::string(value);
        return false;
      }
      options.port = static_cast<int>(number);
    } else if (arg == "--status") {
      if (!ParseInt(value, 100, 599, number)) {
        error = "--status wants an HTTP status from 100 to 599, not " + std::string(value);
        return false;
      }
      options.status = static_cast<int>(number);
    } else {
      if (!ParseInt(value, 0, 1000000000L, number)) {
        error = "--fail-first wants a count, not " + std::string(value);
        return false;
      }
      options.failFirst = static_cast<uint32_t>(number);
    }
  }
  if (options.certFile.empty() || options.keyFile.empty()) {
    error = "--cert and --key are required";
    return false;
  }
  return true;
}

CollectServer::CollectServer(const CollectOptions& options, std::ostream& out)
    : options_(options), out_(out) {}

CollectServer::~CollectServer() { Stop(); }

bool CollectServer::Start(std::string& error) {
  if (!options_.storeDir.empty() && !platform::MakeDirectories(options_.storeDir)) {
    error = "cannot create the store directory " + options_.storeDir;
    return false;
  }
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
      response.status = Refuse(415, request.get_header_value("Content-Length"));
      response.set_header("Connection", "close");
    } else {
      std::string body;
      const bool whole = reader([&body](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      // Past maxBody the library has answered 413 already.
      response.status = whole ? Answer(body) : Refuse(response.status == 413 ? 413 : 400,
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
    const int why = errno;
    const std::string where = "127.0.0.1:" + std::to_string(options_.port);
    error = why == EADDRINUSE ? "cannot listen: " + where + " is in use"
                              : "cannot listen on " + where +
                                    (why != 0 ? std::string(": ") + std::strerror(why) : "");
    server_.reset();
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop that came before the listening loop runs would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

void CollectServer::Stop() {
  if (!server_) return;
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

uint64_t CollectServer::Posts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return posts_;
}

int CollectServer::Refuse(int status, const std::string& size) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  out_ << "post " << n << ": " << (size.empty() ? "?" : size) << " bytes, answered " << status
       << ", not stored\n";
  out_.flush();
  return status;
}

int CollectServer::Answer(const std::string& body) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  const int status = n <= options_.failFirst ? 503 : options_.status;
  std::string stored;
  if (status / 100 == 2 && !options_.storeDir.empty()) {
    // Never overwrite: a number taken by an earlier run is passed over.
    for (;;) {
      const std::string path = options_.storeDir + "/" + FileName(nextFile_++);
      const int rc = platform::PublishFile(path, body, platform::PublishMode::CreateNew);
      if (rc == 0) {
        stored = ", stored as " + path;
        break;
      }
      if (rc != EEXIST) {
        stored = ", NOT stored: " + std::string(std::strerror(rc));
        break;
      }
    }
  }
  out_ << "post " << n << ": " << body.size() << " bytes, answered " << status << stored << "\n";
  if (options_.decode) {
    const bool prefixed = body.compare(0, farcall::kReportBodyPrefixLength, farcall::kReportBodyPrefix) == 0;
    std::string json, error;
    if (!prefixed) {
      out_ << "  (the body does not begin with \"data=\")\n";
    } else if (cefjson::FormatBencodeAsJson(body.substr(farcall::kReportBodyPrefixLength), 256, json, error) == 0) {
      out_ << json << "\n";
    } else {
      out_ << "  not a valid report:\n" << error << "\n";
    }
  }
  out_.flush();
  return status;
}

}  // namespace cefcollect
