// What every cefcollect server does with a post: counts it, keeps an accepted body as a numbered
// file, and prints one line (and the report as JSON with --decode).
#ifndef TOOLS_CEFCOLLECT_POST_BOOK_H
#define TOOLS_CEFCOLLECT_POST_BOOK_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/cefcollect/collect_options.h"

namespace cefcollect {

class PostBook {
 public:
  // `out` must outlive the book.
  PostBook(const CollectOptions& options, std::ostream& out) : options_(options), out_(out) {}

  // A whole body arrived: decides its answer (503 for the first --fail-first posts, then
  // --status), keeps it when the answer is 2xx, prints it. Returns the answer.
  int Answer(const std::string& body);
  // A post answered `status` without its body being taken.
  int Refuse(int status, const std::string& size);
  // A post that gets no answer at all (`what` says what happened instead).
  void Unanswered(size_t bytes, const std::string& what);
  // A connection of the raw fault modes, before any byte of it is read.
  void Connection(const std::string& what);
  uint64_t Posts() const;

 private:
  std::string Store(const std::string& body);

  const CollectOptions options_;
  std::ostream& out_;
  mutable std::mutex mutex_;
  uint64_t posts_ = 0;
  uint64_t connections_ = 0;
  uint64_t nextFile_ = 1;
};

}  // namespace cefcollect

#endif
