// A log record, as every sink and reader of the log takes it: what the module did (its event),
// where in the source, its message and, for the return-code form, the called operation and its
// code; its one-line text; and the sink interface. CAppLog (applog.h) makes records, the sinks and
// the record codec write them.
#ifndef HOSTSERVICES_LOG_RECORD_H
#define HOSTSERVICES_LOG_RECORD_H

#include <cstdint>
#include <string>
#include <utility>

namespace tl {

// What the module did, carried with the record so that tools and the journal follow the module
// without reading its texts. The names (LogEventName) are stable: tools and the journal's
// MESSAGE_ID rely on them.
enum class LogEvent : uint8_t {
  kNone,
  kDelivered,           // a report reached a server (2xx)
  kRefused,             // a server refused a report for good
  kPostFailed,          // one post to one server failed, whatever the cause
  kReportWritten,       // a feedback report was written to the outbound directory
  kCrashReportWritten,  // a crash report was written
  kSettingsRequested,   // the modules were asked for their settings ('E': the request failed)
  kQueueFull,           // the outbound queue was full: the new report waits, its data kept
  kHeld,                // reports are held, none is posted
  kKeyIgnored,          // a module announced a key this agent never reads
  kStartRefused,        // the agent does not start: another agent holds its data directory, or
                        // the directory's lock cannot be had
  kDisabled,            // the agent does not run: its configuration disables it
};

// "delivered", "post-failed", ...; "" for kNone.
const char* LogEventName(LogEvent event);
// The event of a name LogEventName gives; false for any other text.
bool LogEventFromName(const std::string& name, LogEvent& event);

// An event and what it is about; what does not apply stays empty or 0.
struct LogEventInfo {
  LogEvent kind = LogEvent::kNone;
  std::string report;       // the report's path or name
  uint64_t reportSize = 0;  // its size in bytes
  uint32_t httpStatus = 0;  // the server's status line
};

inline LogEventInfo Event(LogEvent kind, std::string report = {}, uint64_t reportSize = 0,
                          uint32_t httpStatus = 0) {
  return LogEventInfo{kind, std::move(report), reportSize, httpStatus};
}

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
  bool codeIsErrno = false;  // `code` is a system error number: the line says it in words too
  uint32_t messageId = 0;   // nonzero for LogMessage records
  LogEventInfo event;
};

// "2026-12-22T17:30:00Z E CFarcallAgent::Start farcall_agent.cpp:120 text [CTimer -> 0xFE010001]";
// a system error number also in words: "text [write -> 0x0000001C: No space left on device]".
// Always one line: control characters of the message are written as \n, \r, \t or \xNN.
std::string FormatLogRecord(const LogRecord& record);
// The message part of that line: "text [CTimer -> 0xFE010001]".
std::string FormatLogMessage(const LogRecord& record);

class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void Write(const LogRecord& record) = 0;
};

}  // namespace tl

#endif
