// What `tlhost run` shows of a run: a line for each thing the module does that a user watches for
// (a report written, a post delivered or failed, the settings request), each with the module's
// own date, and a summary at the end. It follows the events the module's log records carry, not
// their texts: the module writes whole records to a pipe that tlhost relays (to the --log
// destination as well, when one is given, each record keeping its priority).
#ifndef TLHOST_PROGRESS_H
#define TLHOST_PROGRESS_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "hostservices/applog.h"
#include "platform/unique_fd.h"

namespace tlhost {

// Why the service ended by itself, as the module said it: the event of its refusal to start or
// of its disabled state (kNone when it said neither) and the record's message.
struct ServiceEnd {
  tl::LogEvent kind = tl::LogEvent::kNone;
  std::string message;
};

// OnRecord runs on the relay's thread; End may be called from any other.
class RunProgress {
 public:
  // Event lines go to `out` unless `quiet`; the summary always does.
  RunProgress(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}

  // One record of the module's log.
  void OnRecord(const tl::LogRecord& record);
  // `queued`, `queuedBytes`: the reports left in the outbound directory.
  void PrintSummary(double realSeconds, size_t queued, uint64_t queuedBytes) const;

  size_t FeedbackReports() const { return feedbackReports_; }
  size_t CrashReports() const { return crashReports_; }
  size_t Delivered() const { return delivered_; }
  size_t FailedPosts() const { return failedPosts_; }
  ServiceEnd End() const;

 private:
  void Show(const tl::LogRecord& record, const std::string& what);

  std::FILE* out_;
  bool quiet_;
  bool anyRecord_ = false;
  uint32_t firstTime_ = 0;
  uint32_t lastTime_ = 0;
  size_t feedbackReports_ = 0;
  size_t crashReports_ = 0;
  size_t delivered_ = 0;
  size_t failedPosts_ = 0;
  size_t refused_ = 0;
  mutable std::mutex endMutex_;
  ServiceEnd end_;  // guarded by endMutex_
};

// The pipe the module logs to, and the thread that hands each of its lines to a RunProgress and
// to the raw destination.
class LogRelay {
 public:
  LogRelay() = default;
  ~LogRelay() { Finish(); }
  LogRelay(const LogRelay&) = delete;
  LogRelay& operator=(const LogRelay&) = delete;

  // `raw`: a TL_LOG destination ("stderr", "syslog", "journal", a file path appended to), or ""
  // for none (the journal, when standard error is the journal's stream). False with `error` set
  // when the pipe or the file cannot be had.
  bool Start(const std::string& raw, RunProgress* progress, std::string& error);
  // What TL_LOG names for the module: whole records to the pipe's write end.
  std::string SinkPath() const;
  // Returns once the relay has handed on every record the module logged before the call (a
  // mark written to the pipe after them has come through); false when the relay has ended or
  // the mark is not through within `timeoutMs`.
  bool Sync(int timeoutMs);
  // Reads what is left in the pipe and stops; the module must have logged its last record.
  void Finish();

 private:
  void Relay();

  platform::UniqueFd logRead_;  // the pipe the module logs to: tlhost's end
  platform::UniqueFd logWrite_;  // the module's end, opened by its name under /dev/fd
  platform::UniqueFd stopRead_;  // Finish wakes the relay through this pipe
  platform::UniqueFd stopWrite_;
  std::shared_ptr<tl::ILogSink> raw_;  // null: none
  RunProgress* progress_ = nullptr;  // weak
  std::mutex syncMutex_;
  std::condition_variable synced_;
  uint64_t marksWritten_ = 0;  // guarded by syncMutex_, as the two below
  uint64_t marksRead_ = 0;
  bool relayEnded_ = false;
  std::thread thread_;
};

// The reports waiting in `outbound`: their count and total size.
void CountQueuedReports(const std::string& outbound, size_t& count, uint64_t& bytes);

}  // namespace tlhost

#endif
