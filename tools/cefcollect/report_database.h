// The receiver's database, STORE/reports.sqlite: a row in `reports` for each distinct report
// (its named record, keyed by the report's SHA-256, so that a repeat adds none), a row in
// `report_modules` for each module a report holds, and a row in `posts` for every post. Written
// with prepared statements and bound values only: nothing a sender sends becomes SQL.
#ifndef TOOLS_CEFCOLLECT_REPORT_DATABASE_H
#define TOOLS_CEFCOLLECT_REPORT_DATABASE_H

#include <cstdint>
#include <optional>
#include <string>

#include "tools/cefrecord/report_record.h"

struct sqlite3;

namespace cefcollect {

constexpr char kDatabaseName[] = "reports.sqlite";

// One post as the posts table keeps it; unset fields are NULL.
struct PostRow {
  std::string time;  // RFC 3339 in UTC, to the millisecond
  std::string peer;
  std::string path;
  std::optional<int> status;          // unset: left unanswered (a fault mode)
  std::optional<uint64_t> size;       // of the body, or as announced
  std::string bodySha256;             // "" unless the body was read whole
  std::string reportSha256;           // the report's digest, after "data="
  std::string stored;                 // the body's file in the store, "" when not kept
  std::string repeats;                // the file of the earlier post this one repeats
  std::string note;
};

// Not thread-safe: its owner serialises the calls (PostBook's mutex).
class ReportDatabase {
 public:
  ReportDatabase() = default;
  ~ReportDatabase();
  ReportDatabase(const ReportDatabase&) = delete;
  ReportDatabase& operator=(const ReportDatabase&) = delete;

  // Opens `path`, creating it and its tables where missing. False with `error` set.
  bool Open(const std::string& path, std::string& error);
  // Whether a report with this digest has its row.
  bool HasReport(const std::string& sha256);
  // Adds the report's row (stored as `source`) unless its digest has one, with `post` when
  // given, in one transaction committed before it returns. "" or why it failed.
  std::string Add(const cefrecord::ReportRecord* report, const std::string& source, const PostRow* post);

 private:
  std::string Fail(const char* what);
  sqlite3* db_ = nullptr;
};

}  // namespace cefcollect

#endif
