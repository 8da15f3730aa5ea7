/*
 * Writes a log record as one line of text and rebuilds it from such a line. Encoding escapes each
 * field and joins them with tabs; decoding splits and unescapes, checks the layout name and field
 * count, then parses the numbers. Both sides know a field only by its position, so a change in
 * order or number must be made in EncodeLogRecord, DecodeLogRecord and kFieldCount together, with
 * a new layout name so that older lines are refused.
 */
#include "hostservices/log_record_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace tl {
namespace {

// The first field names the layout, so a reader never takes another line for a record.
constexpr char kLayout[] = "farcall-record-1";
// The layout name plus the thirteen fields that EncodeLogRecord appends, indexes 0 to 13 when
// decoding.
constexpr size_t kFieldCount = 14;

// The backslash is escaped too, so a field holding the two characters \t is written as \\t and
// does not come back as a tab.
void AppendField(std::string& line, const std::string& text) {
  line += '\t';
  for (const char c : text) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line += c;
    }
  }
}

// Begins with one empty field and opens another at each tab, so empty fields keep their place.
bool SplitFields(const std::string& line, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else {
      // Steps on to the escaped character; a backslash at the very end means the line was cut
      // short.
      if (++i == line.size()) return false;
      switch (line[i]) {
        case '\\': fields.back() += '\\'; break;
        case 't': fields.back() += '\t'; break;
        case 'n': fields.back() += '\n'; break;
        case 'r': fields.back() += '\r'; break;
        default: return false;
      }
    }
  }
  return fields.size() == kFieldCount;
}

// Signs are refused up front because strtoull would turn "-1" into its largest value instead of
// failing. errno is cleared first since strtoull sets it on overflow but never resets it.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value, int base = 10) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || n > max) return false;
  value = n;
  return true;
}

}  // namespace

std::string EncodeLogRecord(const LogRecord& r) {
  std::string line = kLayout;
  AppendField(line, std::to_string(r.time));
  AppendField(line, std::string(1, r.importance));
  AppendField(line, r.function);
  AppendField(line, r.file);
  AppendField(line, std::to_string(r.line));
  AppendField(line, std::to_string(r.messageId));
  AppendField(line, LogEventName(r.event.kind));
  AppendField(line, r.event.report);
  AppendField(line, std::to_string(r.event.reportSize));
  AppendField(line, std::to_string(r.event.httpStatus));
  // Stays empty without a code, which keeps "no code" apart from code 0, written "00000000". Error
  // number 2 becomes "e00000002", and status 0xFE010005 becomes "FE010005".
  char code[16] = "";
  // A system error number is marked by a leading 'e'.
  if (r.hasCode) std::snprintf(code, sizeof code, "%s%08X", r.codeIsErrno ? "e" : "", r.code);
  AppendField(line, code);
  AppendField(line, r.operation);
  AppendField(line, r.message);
  return line;
}

bool DecodeLogRecord(const std::string& line, LogRecord& r) {
  std::vector<std::string> f;
  // The split comes first: once it succeeds there are exactly fourteen fields, and every index
  // below is in range.
  if (!SplitFields(line, f) || f[0] != kLayout || f[2].size() != 1) return false;
  constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
  uint64_t time = 0, position = 0, messageId = 0, size = 0, status = 0, code = 0;
  // The limits match the record's own types, so the casts further down lose nothing; a negative
  // source line is refused.
  if (!ParseNumber(f[1], k32, time) || !ParseNumber(f[5], std::numeric_limits<int>::max(), position) ||
      !ParseNumber(f[6], k32, messageId) ||
      !ParseNumber(f[9], std::numeric_limits<uint64_t>::max(), size) ||
      !ParseNumber(f[10], k32, status)) {
    return false;
  }
  r = LogRecord();
  if (!f[7].empty() && !LogEventFromName(f[7], r.event.kind)) return false;
  r.hasCode = !f[11].empty();
  // Lower case matters: the digits are written in upper case, so a code such as E0000000 is not
  // mistaken for an error number.
  r.codeIsErrno = r.hasCode && f[11][0] == 'e';
  if (r.hasCode && !ParseNumber(f[11].substr(r.codeIsErrno ? 1 : 0), k32, code, 16)) return false;
  r.time = static_cast<uint32_t>(time);
  r.importance = f[2][0];
  r.function = f[3];
  r.file = f[4];
  r.line = static_cast<int>(position);
  r.messageId = static_cast<uint32_t>(messageId);
  r.event.report = f[8];
  r.event.reportSize = size;
  r.event.httpStatus = static_cast<uint32_t>(status);
  r.code = static_cast<uint32_t>(code);
  r.operation = f[12];
  r.message = f[13];
  return true;
}

}  // namespace tl
