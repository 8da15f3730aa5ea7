// CAppLog: the host's debug log. One record a line; the sink is chosen by the TL_LOG setting
// (stderr, syslog, journal, records:PATH or a file path; unset, the journal when standard error is
// the journal's stream) or installed by a host or a test. Logging never fails and never throws; a
// sink that cannot write drops the record.
#ifndef HOSTSERVICES_APPLOG_H
#define HOSTSERVICES_APPLOG_H

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostservices/log_record.h"

namespace tl {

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
// Appends whole records (EncodeLogRecord) to the file, for a host that reads them back; null
// when it cannot be opened.
std::shared_ptr<ILogSink> MakeRecordStreamSink(const std::string& path);
// The sink a TL_LOG value names: "stderr" (or "-"), "syslog", "journal", "records:PATH", or a
// file path. Null when the file cannot be opened (errno says why).
std::shared_ptr<ILogSink> MakeLogSink(const std::string& where);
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
  // LogReturnCode for a `error` that is a system error number (errno).
  static void LogSystemError(const char* function, const char* file, int line, char importance,
                             const char* operation, int error, const char* extra,
                             const char* format, ...) __attribute__((format(printf, 8, 9)));
  // A message of the message table (6300 is the start-up event); the arguments follow its format.
  static void LogMessage(uint32_t messageId, ...);
  // The two forms above for a record that carries an event.
  static void LogEventMessage(const LogEventInfo& event, const char* function, const char* file,
                              int line, char importance, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  static void LogEventCode(const LogEventInfo& event, const char* function, const char* file,
                           int line, char importance, const char* operation, uint32_t code,
                           const char* extra, const char* format, ...)
      __attribute__((format(printf, 9, 10)));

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
// The same for an operation that answered a system error number (errno).
#define TL_LOG_ERRNO(function, importance, operation, error, extra, ...) \
  ::tl::CAppLog::LogSystemError(function, __FILE__, __LINE__, importance, operation, error, extra, \
                                __VA_ARGS__)
// The same for a record of the module's events: `event` is a tl::LogEventInfo (tl::Event(...)).
#define TL_LOG_EVENT(event, function, importance, ...) \
  ::tl::CAppLog::LogEventMessage(event, function, __FILE__, __LINE__, importance, __VA_ARGS__)
#define TL_LOG_CODE_EVENT(event, function, importance, operation, code, extra, ...)              \
  ::tl::CAppLog::LogEventCode(event, function, __FILE__, __LINE__, importance, operation, code, \
                              extra, __VA_ARGS__)

#endif
