/*
 * Turns a logging call into one LogRecord and hands it to the sink shared by the whole process.
 * The CAppLog entry points fill the record, format the variable arguments and pass it to Emit,
 * which stamps the time and writes. The sink is made from the TL_LOG setting on first use unless
 * SetSink has put one there. Sinks on a plain file path are also listed by weak pointer, so that
 * ReopenLogFiles can reach them.
 */
#include "hostservices/applog.h"

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hostservices/clock.h"
#include "hostservices/journal_sink.h"
#include "hostservices/log_record_codec.h"
#include "hostservices/message_table.h"
#include "hostservices/settings.h"

namespace tl {
namespace {

// Tries a stack buffer first: 511 characters fit beside the terminator, 512 take the second pass
// on the heap. A null format gives an empty string, a formatting error the format text itself.
std::string VFormat(const char* format, va_list args) {
  if (format == nullptr) return {};
  char small[512];
  va_list copy;
  // The first pass uses up a copy, because a long text needs args untouched for the second.
  va_copy(copy, args);
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return format;
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(&big[0], big.size(), format, args);
  big.resize(static_cast<size_t>(n));
  return big;
}

const char* BaseName(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// A line a record, each `format`ted: the readable line, or the whole record for a host.
class StreamSink : public ILogSink {
 public:
  using Format = std::string (*)(const LogRecord&);
  // An owned stream is closed with the sink; standard error is passed as not owned and stays open.
  StreamSink(FILE* f, bool owned, Format format = FormatLogRecord, std::string path = {})
      : file_(f), owned_(owned), format_(format), path_(std::move(path)) {}
  ~StreamSink() override {
    if (owned_) std::fclose(file_);
  }
  void Write(const LogRecord& record) override {
    // Formatting needs no lock. The newline goes out in the same write as its line, so lines of
    // several threads do not mix.
    const std::string line = format_(record) + "\n";
    std::lock_guard<std::mutex> g(mutex_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
  }
  // A file opened by its path starts anew at that path; the old one stays when that fails.
  void Reopen() {
    if (!owned_ || path_.empty()) return;
    // Mode "a" keeps what the path already holds; "e" keeps the descriptor out of programs the
    // host executes.
    FILE* fresh = std::fopen(path_.c_str(), "ae");
    if (fresh == nullptr) return;
    std::lock_guard<std::mutex> g(mutex_);
    std::fclose(file_);
    file_ = fresh;
  }

 private:
  std::mutex mutex_;
  FILE* file_;
  bool owned_;
  Format format_;
  std::string path_;
};

// The file sinks alive, for a reopen after a log rotation.
std::mutex g_fileSinksMutex;
// Weak, so that the list does not keep a replaced sink and its file open.
std::vector<std::weak_ptr<StreamSink>> g_fileSinks;

// The identity, options and facility that openlog sets belong to the host process: a library
// that calls it renames the host's own lines, and leaves the C library pointing at an identity
// that goes away with the library. So the module names itself in each line's text and gives its
// facility with each line's priority, and never calls openlog or closelog.
class SyslogSink : public ILogSink {
 public:
  void Write(const LogRecord& record) override {
    const int priority =
        record.importance == 'E' ? LOG_ERR : record.importance == 'W' ? LOG_WARNING : LOG_INFO;
    // The text goes through "%s" so that a percent sign in a message is not read as a conversion.
    syslog(LOG_DAEMON | priority, "farcall: %s", FormatLogRecord(record).c_str());
  }
};

std::mutex g_sinkMutex;
std::shared_ptr<ILogSink> g_sink;

std::shared_ptr<ILogSink> SinkFromSettings() {
  const std::string where = SettingOr("TL_LOG", "");
  // Unset under systemd, the journal keeps what standard error would flatten.
  if (where.empty()) return StderrIsJournalStream() ? MakeJournalSink() : MakeStderrLogSink();
  // A file that cannot be opened gives null here, and the log goes to standard error instead of
  // nowhere.
  if (auto sink = MakeLogSink(where)) return sink;
  return MakeStderrLogSink();
}

LogRecord MakeRecord(const char* function, const char* file, int line, char importance) {
  LogRecord r;
  r.importance = importance;
  r.function = function != nullptr ? function : "";
  r.file = BaseName(file);
  r.line = line;
  return r;
}

void Emit(LogRecord& record) {
  record.time = GetCurrentTimeSeconds();
  // Sink() returns its own reference and releases its lock before the write, so a sink replaced
  // meanwhile lives until this record is out.
  if (auto sink = CAppLog::Sink()) sink->Write(record);
}

void VLogReturnCode(LogRecord& r, const char* operation, uint32_t code, const char* extra,
                    const char* format, va_list args) {
  r.hasCode = true;
  r.operation = operation != nullptr ? operation : "";
  r.code = code;
  const std::string formatted = VFormat(format, args);
  // The extra text is plain; the message is "extra: formatted" when both are given.
  r.message = extra != nullptr ? extra : "";
  // Extra "open" with formatted "try 2" gives "open: try 2"; with either one empty or null there
  // is no colon.
  if (!formatted.empty()) r.message = r.message.empty() ? formatted : r.message + ": " + formatted;
  Emit(r);
}

}  // namespace

void CapturingLogSink::Write(const LogRecord& record) {
  std::lock_guard<std::mutex> g(mutex_);
  records_.push_back(record);
}

std::vector<LogRecord> CapturingLogSink::Records() const {
  std::lock_guard<std::mutex> g(mutex_);
  return records_;
}

// Compares the whole message: a record "open: try 2" is not counted for "open".
size_t CapturingLogSink::Count(char importance, const std::string& message) const {
  std::lock_guard<std::mutex> g(mutex_);
  size_t n = 0;
  for (const auto& r : records_) {
    if (r.importance == importance && r.message == message) ++n;
  }
  return n;
}

bool CapturingLogSink::Contains(char importance, const std::string& message) const {
  return Count(importance, message) != 0;
}

void CapturingLogSink::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  records_.clear();
}

std::shared_ptr<ILogSink> MakeStderrLogSink() { return std::make_shared<StreamSink>(stderr, false); }
std::shared_ptr<ILogSink> MakeSyslogSink() { return std::make_shared<SyslogSink>(); }

std::shared_ptr<ILogSink> MakeFileLogSink(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) return nullptr;
  auto sink = std::make_shared<StreamSink>(f, true, FormatLogRecord, path);
  std::lock_guard<std::mutex> g(g_fileSinksMutex);
  // Entries of sinks already gone are dropped at each addition, so the list does not grow with
  // every file ever opened.
  g_fileSinks.erase(std::remove_if(g_fileSinks.begin(), g_fileSinks.end(),
                                   [](const auto& weak) { return weak.expired(); }),
                    g_fileSinks.end());
  g_fileSinks.push_back(sink);
  return sink;
}

// Takes the list's mutex, then each sink's own; Write takes only the sink's, so the two cannot
// deadlock.
void ReopenLogFiles() {
  std::lock_guard<std::mutex> g(g_fileSinksMutex);
  for (const auto& weak : g_fileSinks) {
    if (auto sink = weak.lock()) sink->Reopen();
  }
}

// Neither listed in g_fileSinks nor given its path, so ReopenLogFiles leaves it alone.
std::shared_ptr<ILogSink> MakeRecordStreamSink(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "ae");
  if (f == nullptr) return nullptr;
  return std::make_shared<StreamSink>(f, true, EncodeLogRecord);
}

std::shared_ptr<ILogSink> MakeLogSink(const std::string& where) {
  static const char kRecords[] = "records:";
  if (where == "stderr" || where == "-") return MakeStderrLogSink();
  if (where == "syslog") return MakeSyslogSink();
  if (where == "journal") return MakeJournalSink();
  // The size less the terminator is the 8 characters of the prefix: "records:/tmp/a" opens
  // "/tmp/a".
  if (where.compare(0, sizeof kRecords - 1, kRecords) == 0) {
    return MakeRecordStreamSink(where.substr(sizeof kRecords - 1));
  }
  return MakeFileLogSink(where);
}

// Setting null makes the next Sink() call choose again from the settings.
void CAppLog::SetSink(std::shared_ptr<ILogSink> sink) {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  g_sink = std::move(sink);
}

std::shared_ptr<ILogSink> CAppLog::Sink() {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  // Made under the lock, so that threads logging first at the same time share one sink.
  if (!g_sink) g_sink = SinkFromSettings();
  return g_sink;
}

void CAppLog::LogDebugMessage(const char* function, const char* file, int line, char importance,
                              const char* format, ...) {
  LogRecord r = MakeRecord(function, file, line, importance);
  va_list args;
  va_start(args, format);
  r.message = VFormat(format, args);
  va_end(args);
  Emit(r);
}

void CAppLog::LogReturnCode(const char* function, const char* file, int line, char importance,
                            const char* operation, uint32_t code, const char* extra,
                            const char* format, ...) {
  LogRecord r = MakeRecord(function, file, line, importance);
  va_list args;
  va_start(args, format);
  VLogReturnCode(r, operation, code, extra, format, args);
  va_end(args);
}

void CAppLog::LogSystemError(const char* function, const char* file, int line, char importance,
                             const char* operation, int error, const char* extra,
                             const char* format, ...) {
  LogRecord r = MakeRecord(function, file, line, importance);
  // Set before VLogReturnCode, which already emits the record.
  r.codeIsErrno = true;
  va_list args;
  va_start(args, format);
  VLogReturnCode(r, operation, static_cast<uint32_t>(error), extra, format, args);
  va_end(args);
}

void CAppLog::LogEventMessage(const LogEventInfo& event, const char* function, const char* file,
                              int line, char importance, const char* format, ...) {
  LogRecord r = MakeRecord(function, file, line, importance);
  r.event = event;
  va_list args;
  va_start(args, format);
  r.message = VFormat(format, args);
  va_end(args);
  Emit(r);
}

void CAppLog::LogEventCode(const LogEventInfo& event, const char* function, const char* file,
                           int line, char importance, const char* operation, uint32_t code,
                           const char* extra, const char* format, ...) {
  LogRecord r = MakeRecord(function, file, line, importance);
  r.event = event;
  va_list args;
  va_start(args, format);
  VLogReturnCode(r, operation, code, extra, format, args);
  va_end(args);
}

void CAppLog::LogMessage(uint32_t messageId, ...) {
  LogRecord r;
  const MessageTableEntry* entry = FindMessage(messageId);
  r.importance = entry != nullptr ? entry->importance : 'I';
  r.function = "CAppLog::LogMessage";
  r.file = "message_table";
  r.line = static_cast<int>(messageId);
  r.messageId = messageId;
  // The arguments are read only when a table format tells their types; an unknown id 7 is logged
  // as "message 7" with importance 'I'.
  if (entry != nullptr) {
    va_list args;
    va_start(args, messageId);
    r.message = VFormat(entry->format, args);
    va_end(args);
  } else {
    r.message = "message " + std::to_string(messageId);
  }
  Emit(r);
}

// Asking for the previous sink creates the default one if none exists yet, so there is one to put
// back. Nested captures must end in reverse order, or an outer one's sink is restored too late.
ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previous_(CAppLog::Sink()) {
  CAppLog::SetSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() { CAppLog::SetSink(previous_); }

}  // namespace tl
