#include "tools/cefcollect/post_book.h"

#include <cstdio>
#include <cstring>

#include "farcall/farcallagent/report_body.h"
#include "platform/publish_file.h"
#include "tools/cefdump/cef_json.h"

namespace cefcollect {
namespace {

std::string FileName(uint64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "post-%06llu.body", static_cast<unsigned long long>(n));
  return name;
}

}  // namespace

uint64_t PostBook::Posts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return posts_;
}

int PostBook::Refuse(int status, const std::string& size) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  out_ << "post " << n << ": " << (size.empty() ? "?" : size) << " bytes, answered " << status
       << ", not stored\n";
  out_.flush();
  return status;
}

void PostBook::Unanswered(size_t bytes, const std::string& what) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  out_ << "post " << n << ": " << bytes << " bytes, " << what << ", not stored\n";
  out_.flush();
}

void PostBook::Connection(const std::string& what) {
  std::lock_guard<std::mutex> g(mutex_);
  out_ << "connection " << ++connections_ << ": " << what << "\n";
  out_.flush();
}

std::string PostBook::Store(const std::string& body) {
  // Never overwrite: a number taken by an earlier run is passed over.
  for (;;) {
    const std::string path = options_.storeDir + "/" + FileName(nextFile_++);
    const int rc = platform::PublishFile(path, body, platform::PublishMode::CreateNew);
    if (rc == 0) return ", stored as " + path;
    if (rc != EEXIST) return ", NOT stored: " + std::string(std::strerror(rc));
  }
}

int PostBook::Answer(const std::string& body) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  const int status = n <= options_.failFirst ? 503 : options_.status;
  const std::string stored = status / 100 == 2 && !options_.storeDir.empty() ? Store(body) : "";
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
