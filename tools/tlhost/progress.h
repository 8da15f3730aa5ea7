// What `tlhost run` shows of a run: a line for each thing the module does that a user watches for
// (a report written, a post delivered or failed, the settings request), each with the module's
// own date, and a summary at the end. It is read from the module's log records, which the module
// writes to a pipe that tlhost relays (to the --log destination as well, when one is given).
#ifndef TLHOST_PROGRESS_H
#define TLHOST_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

namespace tlhost {

// One log record as the module's sinks write it:
// "2026-01-01T00:10:00Z I CFarcallAgent::CreateBencodeFile agent_collection.cpp:120 message".
struct LogLine {
  std::string time;  // as written, UTC
  char importance = 'I';
  std::string function;
  std::string message;  // with the " [operation -> 0xCODE]" of a failed call, when there is one
};

// False for a line of another shape.
bool ParseLogLine(const std::string& text, LogLine& line);

class RunProgress {
 public:
  // Event lines go to `out` unless `quiet`; the summary always does.
  RunProgress(std::FILE* out, bool quiet) : out_(out), quiet_(quiet) {}

  // One line of the module's log.
  void OnLogLine(const std::string& text);
  // `queued`, `queuedBytes`: the reports left in the outbound directory.
  void PrintSummary(double realSeconds, size_t queued, uint64_t queuedBytes) const;

  size_t FeedbackReports() const { return feedbackReports_; }
  size_t CrashReports() const { return crashReports_; }
  size_t Delivered() const { return delivered_; }
  size_t FailedPosts() const { return failedPosts_; }

 private:
  void Show(const LogLine& line, const std::string& what);

  std::FILE* out_;
  bool quiet_;
  std::string firstTime_;
  std::string lastTime_;
  size_t feedbackReports_ = 0;
  size_t crashReports_ = 0;
  size_t delivered_ = 0;
  size_t failedPosts_ = 0;
  size_t refused_ = 0;
};

// The pipe the module logs to, and the thread that hands each of its lines to a RunProgress and
// to the raw destination.
class LogRelay {
 public:
  LogRelay() = default;
  ~LogRelay() { Finish(); }
  LogRelay(const LogRelay&) = delete;
  LogRelay& operator=(const LogRelay&) = delete;

  // `raw`: "" (none), "stderr", "syslog" or a file path appended to. False with `error` set when
  // the pipe or the file cannot be had.
  bool Start(const std::string& raw, RunProgress* progress, std::string& error);
  // What TL_LOG names for the module: the pipe's write end.
  std::string SinkPath() const;
  // Reads what is left in the pipe and stops; the module must have logged its last record.
  void Finish();

 private:
  void Relay();

  int pipe_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::FILE* rawFile_ = nullptr;
  bool rawSyslog_ = false;
  RunProgress* progress_ = nullptr;  // weak
  std::thread thread_;
};

// The reports waiting in `outbound`: their count and total size.
void CountQueuedReports(const std::string& outbound, size_t& count, uint64_t& bytes);

}  // namespace tlhost

#endif
