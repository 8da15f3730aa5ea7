/*
 * Empties the queue of waiting reports, one report at a time. The checks come first: the data
 * directory must exist, be readable, belong to the effective user and be locked. The names are
 * then listed and sorted, and each report is read, recorded in the ledger and unlinked, in that
 * order. A report that cannot be read or removed sets the exit status to 1 and the loop goes on,
 * while a failed ledger write ends the run at once.
 */
#include "discard_queue.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "farcall/store/store_layout.h"
#include "farcall/store/data_directory_lock.h"
#include "farcall/store/sent_ledger.h"
#include "hostservices/clock.h"
#include "hostservices/sha256.h"
#include "platform/directory_lock.h"
#include "platform/publish_file.h"
#include "platform/regular_file.h"
#include "platform/text_conversion.h"
#include "status_report.h"

namespace tlhost {

int DiscardQueue(const std::string& dataDirectory) {
  static const char kFn[] = "tlhost discard-queue";
  if (!DataDirectoryExists(dataDirectory)) {
    std::printf("no queue: %s does not exist yet\n", dataDirectory.c_str());
    return 0;
  }
  if (const std::string problem = DataDirectoryProblem(dataDirectory); !problem.empty()) {
    std::fprintf(stderr, "tlhost: %s\n", problem.c_str());
    return 1;
  }
  struct stat st {};
  // The effective user is compared because files made here would belong to it. Root is refused too
  // when the directory is another user's.
  if (stat(dataDirectory.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    const passwd* owner = getpwuid(st.st_uid);
    // A user id without a passwd entry is shown as its number.
    const std::string user = owner != nullptr ? owner->pw_name : std::to_string(st.st_uid);
    std::fprintf(stderr,
                 "tlhost: %s belongs to %s: run discard-queue as that user (sudo -u %s tlhost "
                 "discard-queue), so that the ledger stays the service's to write\n",
                 dataDirectory.c_str(), user.c_str(), user.c_str());
    return 1;
  }
  // Declared at function scope, so the lock outlives the whole loop and the summary.
  platform::DirectoryLock lock;
  if (!farcall::LockDataDirectory(lock, dataDirectory, kFn)) return 1;  // the module said why

  const std::string outbound =
      dataDirectory + platform::WideToName(farcall::kOutboundDirectoryName) + "/";
  // The names are gathered before the first unlink, since it is unspecified whether a directory
  // iterator sees changes made while it runs.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(outbound, ec)) {
    const std::string name = entry.path().filename().string();
    if (!platform::IsStagingName(name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  size_t discarded = 0;
  uint64_t bytes = 0;
  int status = 0;
  for (const std::string& name : names) {
    // What is no regular file is no report (the agent passes over it as well).
    struct stat file {};
    // lstat does not follow links, so a symbolic link is passed over even when it points to a
    // regular file. This leaves the exit status alone.
    if (lstat((outbound + name).c_str(), &file) == 0 && !S_ISREG(file.st_mode)) {
      std::printf("passed over %s (not a regular file)\n", name.c_str());
      continue;
    }
    std::string content;
    if (const int rc = platform::ReadRegularFile(outbound + name, SIZE_MAX, content); rc != 0) {
      std::fprintf(stderr, "tlhost: %s%s stays: %s\n", outbound.c_str(), name.c_str(),
                   rc == EISDIR || rc == EINVAL ? "not a regular file" : std::strerror(rc));
      status = 1;
      continue;
    }
    farcall::SentLedgerEntry entry;
    entry.time = tl::GetCurrentTimeSeconds();
    entry.delivered = false;
    entry.discarded = true;
    entry.report = name;
    entry.size = content.size();
    entry.sha256 = tl::Sha256Hex(content.data(), content.size());
    // The line is written before the unlink: a stop between the two leaves a recorded report in
    // the queue, never a removed one without a record.
    if (!farcall::RecordSent(dataDirectory, entry)) {
      std::fprintf(stderr, "tlhost: the ledger %s%s cannot be written: %s and the reports after "
                   "it stay\n", dataDirectory.c_str(), farcall::kSentLedgerName, name.c_str());
      return 1;
    }
    if (unlink((outbound + name).c_str()) != 0) {
      std::fprintf(stderr, "tlhost: cannot remove %s%s: %s (its ledger line is written)\n",
                   outbound.c_str(), name.c_str(), std::strerror(errno));
      status = 1;
      continue;
    }
    // Counted after the unlink, so the summary leaves out reports that were recorded but could not
    // be removed.
    ++discarded;
    bytes += content.size();
    std::printf("discarded %s (%zu bytes, sha256 %s)\n", name.c_str(), content.size(),
                entry.sha256.c_str());
  }
  std::printf("discarded %zu reports, %llu bytes; each has a \"discarded\" line in %s%s\n",
              discarded, static_cast<unsigned long long>(bytes), dataDirectory.c_str(),
              farcall::kSentLedgerName);
  return status;
}

}  // namespace tlhost
