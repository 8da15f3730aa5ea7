// CAppLog: the host's debug log. One record a line; the sink is chosen by the TL_LOG setting
// (stderr, syslog or a file path) or installed by a host or a test. Logging never fails and never
// throws; a sink that cannot write drops the record.
#ifndef HOSTSERVICES_APPLOG_H
#define HOSTSERVICES_APPLOG_H

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tl {

struct LogRecord {
  uint32_t time = 0;        // seconds since the epoch, read from the module's clock
  char importance = 'I';    // 'E' error, 'W' warning, 'I' information
  std::string function;     // qualified operation name, "CFarcallAgent::Start"
  std::string file;         // source file name without its directory
  int line = 0;
  std::string message;
  bool hasCode = false;     // the return-code form
  std::string operation;    // the called operation that answered `code`
  uint32_t code = 0;
  uint32_t messageId = 0;   // nonzero for LogMessage records
};

// "2026-12-22T17:30:00Z E CFarcallAgent::Start farcall_agent.cpp:120 text [CTimer -> 0xFE010001]"
// Always one line: control characters of the message are written as \n, \r, \t or \xNN.
std::string FormatLogRecord(const LogRecord& record);

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void Write(const LogRecord& record) = 0;
};

// Keeps every record; tests assert on importance and message.
class CapturingLogSink : public ILogSink {
 public:
  void Write(const LogRecord& record) override;
  std::vector<LogRecord> Records() const;
  // True when a record with this importance has exactly this message.
  bool Contains(char importance, const std::string& message) const;
  size_t Count(char importance, const std::string& message) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
};

std::shared_ptr<ILogSink> MakeStderrLogSink();
std::shared_ptr<ILogSink> MakeSyslogSink();
// Appends to the file; answers null when it cannot be opened.
std::shared_ptr<ILogSink> MakeFileLogSink(const std::string& path);
// Every file sink alive opens its path anew (after a rotation moved the file away) and goes on
// there; one whose path cannot be opened keeps its file. Other sinks are left alone.
void ReopenLogFiles();

class CAppLog {
 public:
  static void LogDebugMessage(const char* function, const char* file, int line, char importance,
                              const char* format, ...) __attribute__((format(printf, 5, 6)));
  // `extra` is an additional text or null; `format` may be null.
  static void LogReturnCode(const char* function, const char* file, int line, char importance,
                            const char* operation, uint32_t code, const char* extra,
                            const char* format, ...) __attribute__((format(printf, 8, 9)));
  // A message of the message table (6300 is the start-up event); the arguments follow its format.
  static void LogMessage(uint32_t messageId, ...);

  // The sink all records go to. Without one installed, the TL_LOG setting chooses it.
  static void SetSink(std::shared_ptr<ILogSink> sink);
  static std::shared_ptr<ILogSink> Sink();
};

// Installs a capturing sink for the life of the object and restores the one before.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  CapturingLogSink& sink() { return *sink_; }

 private:
  std::shared_ptr<CapturingLogSink> sink_;
  std::shared_ptr<ILogSink> previous_;
};

}  // namespace tl

// Shorthands that fill in the source position.
#define TL_LOG(function, importance, ...) \
  ::tl::CAppLog::LogDebugMessage(function, __FILE__, __LINE__, importance, __VA_ARGS__)
#define TL_LOG_CODE(function, importance, operation, code, extra, ...) \
  ::tl::CAppLog::LogReturnCode(function, __FILE__, __LINE__, importance, operation, code, extra, \
                               __VA_ARGS__)

#endif
