#include "hostservices/log_record.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "hostservices/clock.h"

namespace tl {
namespace {

// In the order of LogEvent.
constexpr const char* kEventNames[] = {
    "",
    "delivered",
    "refused",
    "post-failed",
    "report-written",
    "crash-report-written",
    "settings-requested",
    "queue-full",
    "held",
    "key-ignored",
    "start-refused",
    "disabled",
};

// Texts from outside (file names, module keys) may hold line breaks: written raw they would end
// the record early and could forge the next one. Control characters are written as escapes.
void AppendEscaped(std::string& line, const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      line += c;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", u);
      line += escape;
    }
  }
}

}  // namespace

const char* LogEventName(LogEvent event) {
  const auto index = static_cast<size_t>(event);
  return index < std::size(kEventNames) ? kEventNames[index] : "";
}

bool LogEventFromName(const std::string& name, LogEvent& event) {
  for (size_t i = 1; i < std::size(kEventNames); ++i) {
    if (name == kEventNames[i]) {
      event = static_cast<LogEvent>(i);
      return true;
    }
  }
  return false;
}

std::string FormatLogRecord(const LogRecord& r) {
  std::string line = FormatUtcSeconds(r.time);
  line += ' ';
  line += r.importance;
  line += ' ';
  line += r.function;
  line += ' ';
  line += r.file;
  line += ':';
  line += std::to_string(r.line);
  line += ' ';
  line += FormatLogMessage(r);
  return line;
}

std::string FormatLogMessage(const LogRecord& r) {
  std::string line;
  AppendEscaped(line, r.message);
  if (r.hasCode) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", r.code);
    line += " [";
    AppendEscaped(line, r.operation);
    line += " -> ";
    line += code;
    if (r.codeIsErrno && r.code != 0) {
      char words[128];
      line += ": ";
      line += strerror_r(static_cast<int>(r.code), words, sizeof words);  // GNU: the text
    }
    line += ']';
  }
  return line;
}

}  // namespace tl
