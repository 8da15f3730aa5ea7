#include "tools/cefcollect/post_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "farcall/store/sent_ledger.h"
#include "platform/publish_file.h"
#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/jsonl_record.h"

namespace cefcollect {
namespace {

std::string FileName(uint64_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "post-%06llu.body", static_cast<unsigned long long>(n));
  return name;
}

// The wall clock in UTC to the millisecond: "2026-12-25T07:00:00.123Z".
std::string Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms));
  return text;
}

std::string Quoted(const std::string& text) { return text.empty() ? "null" : cefjson::JsonValue(text); }

// A size as the sender announced it (a header from outside): a number, or null. Leading zeros
// go, as JSON has none.
std::string Number(const std::string& text) {
  const bool digits = !text.empty() && text.size() <= 20 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) return "null";
  const size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// A request's path from outside, printable on one line.
std::string Printable(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

PostBook::PostBook(const CollectOptions& options, std::ostream& out) : options_(options), out_(out) {}

PostBook::~PostBook() {
  if (indexFd_ >= 0) close(indexFd_);
}

uint64_t PostBook::Posts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return posts_;
}

std::string PostBook::LineStart(const PostFrom& from, uint64_t n) const {
  return Now() + " " + from.peer + " " + Printable(from.path) + " post " + std::to_string(n) + ": ";
}

std::string PostBook::Index(const PostFrom& from, const std::string& size, const std::string& sha256,
                            const std::string& answer, const std::string& stored,
                            const std::string& note) {
  if (options_.storeDir.empty()) return "";
  if (indexFd_ < 0) {
    const std::string path = options_.storeDir + "/" + kIndexName;
    indexFd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (indexFd_ < 0) return std::strerror(errno);
  }
  std::string line = "{\"time\":\"" + Now() + "\",\"peer\":" + Quoted(from.peer) +
                     ",\"path\":" + cefjson::JsonValue(from.path) + ",\"size\":" + Number(size) + ",\"sha256\":" + Quoted(sha256) +
                     ",\"answer\":" + (answer.empty() ? "null" : answer) + ",\"stored\":" + Quoted(stored);
  if (!note.empty()) line += ",\"note\":" + cefjson::JsonValue(note);
  line += "}\n";
  // One write a line on an append-only descriptor: lines never interleave, and a line cut by a
  // full disk is taken back so that the index stays whole lines.
  const off_t before = lseek(indexFd_, 0, SEEK_END);
  const ssize_t n = write(indexFd_, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    const int why = n < 0 ? errno : ENOSPC;
    if (n > 0 && before >= 0 && ftruncate(indexFd_, before) != 0) {
      // Nothing more can be done; the reader of the index skips a line that does not parse.
    }
    return std::strerror(why);
  }
  if (fdatasync(indexFd_) != 0) return std::strerror(errno);
  return "";
}

int PostBook::Refuse(const PostFrom& from, int status, const std::string& size) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  const std::string indexed = Index(from, size, "", std::to_string(status), "", "");
  const std::string announced = Number(size);
  out_ << LineStart(from, n) << (announced == "null" ? "?" : announced) << " bytes, answered " << status
       << ", not stored" << (indexed.empty() ? "" : ", NOT indexed: " + indexed) << "\n";
  out_.flush();
  return status;
}

void PostBook::Unanswered(const PostFrom& from, size_t bytes, const std::string& what) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  const std::string indexed = Index(from, std::to_string(bytes), "", "", "", what);
  out_ << LineStart(from, n) << bytes << " bytes, " << what << ", not stored"
       << (indexed.empty() ? "" : ", NOT indexed: " + indexed) << "\n";
  out_.flush();
}

void PostBook::Connection(const std::string& peer, const std::string& what) {
  std::lock_guard<std::mutex> g(mutex_);
  out_ << Now() << " " << peer << " connection " << ++connections_ << ": " << what << "\n";
  out_.flush();
}

std::string PostBook::Store(const std::string& body, std::string& problem) {
  // Never overwrite: a number taken by an earlier run is passed over.
  for (;;) {
    const std::string name = FileName(nextFile_++);
    const int rc = platform::PublishFile(options_.storeDir + "/" + name, body,
                                         platform::PublishMode::CreateNew);
    if (rc == 0) return name;
    if (rc != EEXIST) {
      problem = std::strerror(rc);
      return "";
    }
  }
}

int PostBook::Answer(const PostFrom& from, const std::string& body) {
  std::lock_guard<std::mutex> g(mutex_);
  const uint64_t n = ++posts_;
  // Posts to another path are not the module's: never stored, and no --fail-first spent on them.
  int status = 404;
  if (from.path == options_.path) status = ++onPath_ <= options_.failFirst ? 503 : options_.status;
  std::string stored, problem;
  if (status / 100 == 2 && !options_.storeDir.empty()) {
    stored = Store(body, problem);
    // A 2xx tells the sender to delete its report: one that was not kept must be sent again.
    if (stored.empty()) status = 503;
  }
  const std::string indexed = Index(from, std::to_string(body.size()),
                                    farcall::Sha256Hex(body.data(), body.size()),
                                    std::to_string(status), stored, "");
  out_ << LineStart(from, n) << body.size() << " bytes, answered " << status;
  if (!stored.empty()) out_ << ", stored as " << options_.storeDir << "/" << stored;
  if (!problem.empty()) out_ << ", NOT stored: " << problem;
  if (!indexed.empty()) out_ << ", NOT indexed: " << indexed;
  out_ << "\n";
  if (options_.decode && status != 404) {
    std::string report = body, json, error;
    if (!cefdump::TakeReportBodyPrefix(report)) {
      out_ << "  (the body does not begin with \"data=\")\n";
    } else if (cefjson::FormatBencodeAsJson(report, 256, json, error) == 0) {
      out_ << json << "\n";
    } else {
      out_ << "  not a valid report:\n" << error << "\n";
    }
  }
  out_.flush();
  return status;
}

}  // namespace cefcollect
