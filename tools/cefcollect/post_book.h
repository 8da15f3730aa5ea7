// What every cefcollect server does with a post: counts it, keeps an accepted body as a numbered
// file, adds a line to the store's index, and prints one line with the time and the sender (and
// the report as JSON with --decode).
//
// The store: DIR/post-NNNNNN.body, each body byte for byte ("data=" and the report), and
// DIR/.index.jsonl, one JSON object a line per post, appended and synced before the answer:
//   {"time":"2026-12-25T07:00:00.123Z","peer":"127.0.0.1","path":"/","size":16,
//    "sha256":"<body's>","answer":200,"stored":"post-000001.body"}
// "sha256" is null for a body not read whole, "answer" null for a post left unanswered (a fault
// mode; "note" says what happened), "stored" null for a body not kept. A body read whole has
// "report_sha256" too, the digest of the report after "data=" (cefdump's and the ledger's). A
// report already stored is answered as stored and not kept again: its line has "stored" null and
// "repeats" naming the earlier post's file. The index is hidden, so that DIR/* and DIR are the
// bodies alone; it is made at the first post. DIR/reports.sqlite holds the same posts and every
// distinct report as a named record (report_database.h).
#ifndef TOOLS_CEFCOLLECT_POST_BOOK_H
#define TOOLS_CEFCOLLECT_POST_BOOK_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tools/cefcollect/collect_options.h"
#include "tools/cefcollect/report_database.h"

namespace cefcollect {

constexpr char kIndexName[] = ".index.jsonl";

// Who sent a post, and where.
struct PostFrom {
  std::string peer;  // the sender's address
  std::string path;  // the request's path, without its query
};

class PostBook {
 public:
  // `out` must outlive the book.
  PostBook(const CollectOptions& options, std::ostream& out);
  ~PostBook();
  PostBook(const PostBook&) = delete;
  PostBook& operator=(const PostBook&) = delete;

  // With a store: learns the reports already stored and opens its database, where there is
  // one or a body (a stored report missing from the database gets its row); a fresh store's
  // database is made at the first post. False with `error` set.
  bool Open(std::string& error);

  // A whole body arrived: decides its answer (404 off --path; then 503 for the first
  // --fail-first posts, then --status), keeps it when the answer is 2xx, indexes and prints it.
  // Returns the answer.
  int Answer(const PostFrom& from, const std::string& body);
  // A post answered `status` without its body being taken (`size` as the sender announced it).
  int Refuse(const PostFrom& from, int status, const std::string& size);
  // A post that gets no answer at all (`what` says what happened instead).
  void Unanswered(const PostFrom& from, size_t bytes, const std::string& what);
  // A connection of the raw fault modes, before any byte of it is read.
  void Connection(const std::string& peer, const std::string& what);
  uint64_t Posts() const;

 private:
  // The report in the stored body `name` (after "data="); false when it cannot be read.
  bool ReadReport(const std::string& name, std::string& report) const;
  // Opens the database and adds the `bodies` (stored name, report digest) whose reports it lacks.
  // False with `error` set; tried once.
  bool OpenDatabase(const std::vector<std::pair<std::string, std::string>>& bodies, std::string& error);
  // The stored file's name, or "" with `problem` set.
  std::string Store(const std::string& body, std::string& problem);
  // The first words of a post's line: time, sender, path and number.
  std::string LineStart(const PostFrom& from, uint64_t n) const;
  // Appends one record to the index and syncs it; "" or why it failed.
  // The post gets its row in the database as well.
  std::string Index(const PostFrom& from, const std::string& size, const std::string& sha256,
                    const std::string& answer, const std::string& stored, const std::string& note,
                    const std::string& reportSha256 = "", const std::string& repeats = "");

  const CollectOptions options_;
  std::ostream& out_;
  mutable std::mutex mutex_;
  uint64_t posts_ = 0;
  uint64_t onPath_ = 0;  // posts to --path, which --fail-first counts
  uint64_t connections_ = 0;
  uint64_t nextFile_ = 1;
  int indexFd_ = -1;
  bool databaseTried_ = false;
  bool databaseOpen_ = false;
  ReportDatabase database_;
  std::map<std::string, std::string> stored_;  // report digest -> the file that holds it
};

}  // namespace cefcollect

#endif
