#include "tools/cefcollect/post_book.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fstream>
#include <sstream>

#include "farcall/store/escaped_name.h"
#include "hostservices/sha256.h"
#include "platform/dir_reader.h"
#include "platform/publish_file.h"
#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/jsonl_record.h"
#include "tools/cefrecord/report_record.h"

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

bool IsBodyName(const std::string& name) {
  return name.size() > 10 && name.compare(0, 5, "post-") == 0 && name.compare(name.size() - 5, 5, ".body") == 0;
}

// The report of a body: the bytes after "data=", or the whole body when it has none.
std::string ReportOf(const std::string& body) {
  std::string report = body;
  cefdump::TakeReportBodyPrefix(report);
  return report;
}

std::string Digest(const std::string& bytes) { return tl::Sha256Hex(bytes.data(), bytes.size()); }

}  // namespace

bool PostBook::Open(std::string& error) {
  if (options_.storeDir.empty()) return true;
  platform::DirReader dir;
  if (const int rc = dir.Open(options_.storeDir); rc != 0) {
    error = "cannot list the store " + options_.storeDir + ": " + std::strerror(rc);
    return false;
  }
  std::vector<std::string> names;
  for (std::string entry; dir.Next(entry);) {
    if (IsBodyName(entry)) names.push_back(entry);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::pair<std::string, std::string>> bodies;  // each report's first file, its digest
  for (const std::string& name : names) {
    std::string report;
    if (!ReadReport(name, report)) continue;
    // The first file of a report is the one its repeats name.
    const std::string digest = Digest(report);
    if (stored_.emplace(digest, name).second) bodies.emplace_back(name, digest);
  }
  if (!options_.database) {
    databaseTried_ = true;
    return true;
  }
  // Like the index, a fresh store's database is made at the first post.
  const bool fresh = names.empty() && access((options_.storeDir + "/" + kDatabaseName).c_str(), F_OK) != 0;
  return fresh || OpenDatabase(bodies, error);
}

bool PostBook::ReadReport(const std::string& name, std::string& report) const {
  std::ifstream in(options_.storeDir + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) return false;
  report = ReportOf(bytes.str());
  return true;
}

bool PostBook::OpenDatabase(const std::vector<std::pair<std::string, std::string>>& bodies, std::string& error) {
  databaseTried_ = true;
  if (!database_.Open(options_.storeDir + "/" + kDatabaseName, error)) return false;
  databaseOpen_ = true;
  for (const auto& [name, digest] : bodies) {
    cefrecord::ReportRecord record;
    std::string report, problem;
    if (database_.HasReport(digest) || !ReadReport(name, report) || !cefrecord::BuildRecord(report, record, problem)) {
      continue;
    }
    problem = database_.Add(&record, name, nullptr);
    if (!problem.empty()) {
      error = "cannot add " + name + " to the database: " + problem;
      return false;
    }
  }
  return true;
}

PostBook::PostBook(const CollectOptions& options, std::ostream& out) : options_(options), out_(out) {}

PostBook::~PostBook() {
  if (indexFd_ >= 0) close(indexFd_);
}

uint64_t PostBook::Posts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return posts_;
}

std::string PostBook::LineStart(const PostFrom& from, uint64_t n) const {
  return Now() + " " + from.peer + " " + farcall::EscapedName(from.path) + " post " + std::to_string(n) + ": ";
}

std::string PostBook::Index(const PostFrom& from, const std::string& size, const std::string& sha256,
                            const std::string& answer, const std::string& stored,
                            const std::string& note, const std::string& reportSha256,
                            const std::string& repeats) {
  if (options_.storeDir.empty()) return "";
  const std::string time = Now();
  std::string problem;
  if (!databaseTried_) OpenDatabase({}, problem);
  if (databaseOpen_) {
    PostRow row{time, from.peer, from.path, std::nullopt, std::nullopt, sha256, reportSha256, stored, repeats, note};
    if (!answer.empty()) row.status = std::stoi(answer);
    if (const std::string n = Number(size); n != "null") row.size = std::stoull(n);
    problem = database_.Add(nullptr, "", &row);
  }
  if (indexFd_ < 0) {
    const std::string path = options_.storeDir + "/" + kIndexName;
    indexFd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (indexFd_ < 0) return std::strerror(errno);
  }
  std::string line = "{\"time\":\"" + time + "\",\"peer\":" + Quoted(from.peer) +
                     ",\"path\":" + cefjson::JsonValue(from.path) + ",\"size\":" + Number(size) + ",\"sha256\":" + Quoted(sha256);
  if (!reportSha256.empty()) line += ",\"report_sha256\":" + Quoted(reportSha256);
  line += ",\"answer\":" + (answer.empty() ? "null" : answer) + ",\"stored\":" + Quoted(stored);
  if (!repeats.empty()) line += ",\"repeats\":" + Quoted(repeats);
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
  return problem.empty() ? "" : "in the database: " + problem;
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
  std::string stored, problem, repeats;
  const std::string report = ReportOf(body);
  const std::string reportSha256 = Digest(report);
  if (status / 100 == 2 && !options_.storeDir.empty()) {
    // A report that is here already (a sender that could not know its post arrived, a second
    // server's copy) is answered as stored and not kept twice.
    if (const auto known = stored_.find(reportSha256); known != stored_.end()) {
      repeats = known->second;
    } else {
      stored = Store(body, problem);
      // A 2xx tells the sender to delete its report: one that was not kept must be sent again.
      if (stored.empty()) status = 503;
    }
  }
  std::string added;
  if (!databaseTried_ && !stored.empty()) OpenDatabase({}, added);
  if (!stored.empty()) {
    stored_.emplace(reportSha256, stored);
    cefrecord::ReportRecord record;
    std::string why;
    if (databaseOpen_ && cefrecord::BuildRecord(report, record, why)) added = database_.Add(&record, stored, nullptr);
  }
  const std::string indexed = Index(from, std::to_string(body.size()),
                                    tl::Sha256Hex(body.data(), body.size()),
                                    std::to_string(status), stored, "", reportSha256, repeats);
  out_ << LineStart(from, n) << body.size() << " bytes, answered " << status;
  if (!stored.empty()) out_ << ", stored as " << options_.storeDir << "/" << stored;
  if (!repeats.empty()) out_ << ", a repeat of " << options_.storeDir << "/" << repeats << ", not stored again";
  if (!problem.empty()) out_ << ", NOT stored: " << problem;
  if (!added.empty()) out_ << ", NOT in the database: " << added;
  if (!indexed.empty()) out_ << ", NOT indexed: " << indexed;
  out_ << "\n";
  if (options_.decode && status != 404) {
    std::string json, error;
    if (report.size() == body.size()) {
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
