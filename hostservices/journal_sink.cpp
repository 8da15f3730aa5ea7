#include "hostservices/journal_sink.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostservices/settings.h"
#include "hostservices/status_names.h"
#include "hostservices/systemd_library.h"

namespace tl {
namespace {

struct EventId {
  LogEvent event;
  const char* id;
};

// Listed in the README's logging section; an id, once given, stays with its kind.
constexpr EventId kEventIds[] = {
    {LogEvent::kDelivered, "cee74592410a4e0091f7e7abcfd9d2b0"},
    {LogEvent::kRefused, "5ff46c7b7cdb405ebeeb1b09d6f9ea67"},
    {LogEvent::kPostFailed, "6bfe776a48c0441da402eba199e0eda4"},
    {LogEvent::kReportWritten, "6fab1ba02582452b9c9f47eb5ff1a55e"},
    {LogEvent::kCrashReportWritten, "0f1f30b50f1247f8b07591002ff46eff"},
    {LogEvent::kSettingsRequested, "9b0cf2e6eaec485dbc083dced4675cd2"},
    {LogEvent::kQueueFull, "80906313e5e7431fa65da64aa1021703"},
    {LogEvent::kHeld, "e0047b9a3eab4181915848e8bb1eeb48"},
    {LogEvent::kKeyIgnored, "4d42a5789a6d4c7d92488f4bc2cd6acd"},
    {LogEvent::kStartRefused, "e402df07574f4949a7b931ac4b4e47e9"},
    {LogEvent::kDisabled, "562dd11848a145968eafbb57e0c7528a"},
};

// Gives the syslog level: 'E' is 3, 'W' is 4, and every other letter falls to 6, informational.
int Priority(char importance) {
  return importance == 'E' ? LOG_ERR : importance == 'W' ? LOG_WARNING : LOG_INFO;
}

// Without a slash the whole path is the name; a path that ends in a slash gives an empty one.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class JournalSink : public ILogSink {
 public:
  void Write(const LogRecord& record) override {
    // The strings must stay alive and unchanged until the send returns, because the iovecs point
    // into them and copy nothing.
    const std::vector<std::string> fields = JournalFields(record);
    std::vector<iovec> parts(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      parts[i].iov_base = const_cast<char*>(fields[i].data());
      parts[i].iov_len = fields[i].size();
    }
    // The record carries its own source position. A send that fails, or a libsystemd that
    // cannot be loaded, loses this one record and nothing else.
    JournalSendv(parts.data(), static_cast<int>(parts.size()));
  }
};

}  // namespace

const char* JournalMessageId(LogEvent event) {
  for (const EventId& entry : kEventIds) {
    if (entry.event == event) return entry.id;
  }
  // Reached for kNone and for a kind without a row above, so a new kind needs its row before its
  // events can be found by id.
  return "";
}

std::vector<std::string> JournalFields(const LogRecord& r) {
  std::vector<std::string> fields = {
      "MESSAGE=" + FormatLogMessage(r),
      "PRIORITY=" + std::to_string(Priority(r.importance)),
      "CODE_FILE=" + r.file,
      "CODE_LINE=" + std::to_string(r.line),
      "CODE_FUNC=" + r.function,
      // The service's unit names it (TL_LOG_IDENTIFIER), so that its records and its standard
      // error share one identifier; elsewhere, the program's name.
      "SYSLOG_IDENTIFIER=" + SettingOr("TL_LOG_IDENTIFIER", program_invocation_short_name),
  };
  if (r.event.kind != LogEvent::kNone) {
    fields.push_back(std::string("MESSAGE_ID=") + JournalMessageId(r.event.kind));
    fields.push_back(std::string("FARCALL_EVENT=") + LogEventName(r.event.kind));
  }
  if (!r.event.report.empty()) {
    fields.push_back("FARCALL_REPORT=" + BaseName(r.event.report));
    fields.push_back("FARCALL_REPORT_SIZE=" + std::to_string(r.event.reportSize));
  }
  if (r.event.httpStatus != 0) {
    fields.push_back("FARCALL_HTTP_STATUS=" + std::to_string(r.event.httpStatus));
  }
  if (r.hasCode) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", r.code);
    fields.push_back("FARCALL_OPERATION=" + r.operation);
    fields.push_back(std::string("FARCALL_CODE=") + code);
    if (const char* name = StatusCodeName(r.code)) {
      fields.push_back(std::string("FARCALL_CODE_NAME=") + name);
    }
  }
  if (r.messageId != 0) fields.push_back("FARCALL_MESSAGE_NUMBER=" + std::to_string(r.messageId));
  return fields;
}

bool StderrIsJournalStream() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  // The variable holds two decimal numbers, device and inode, as in "8:1234". Its presence alone
  // proves nothing: a child process inherits it even when its standard error was redirected, and
  // the comparison with fstat then answers false.
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat st {};
  return fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

std::shared_ptr<ILogSink> MakeJournalSink() { return std::make_shared<JournalSink>(); }

}  // namespace tl
