// A report as a named record: what an analyst or a database needs from it, by name rather than
// by its place in the report's lists. cefdump --records prints it, cefcollect's database keeps
// it. A text is kept as its bytes; how it is written (a JSON string, or base64 for bytes that
// are not UTF-8) is the writer's concern.
#ifndef TOOLS_CEFRECORD_REPORT_RECORD_H
#define TOOLS_CEFRECORD_REPORT_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cefrecord {

struct ModuleEntry {
  std::string name;
  bool hasData = false;  // the module sent something new: a value anywhere below that is not {}
  std::string dataJson;  // its data as compact JSON (cefjson::StringForm::kUtf8)
};

struct OsDetails {
  std::optional<std::string> type, versionDetails, name, locale;
  std::optional<int64_t> majorVersion, minorVersion, buildVersion;
};

struct ReportRecord {
  std::string sha256;  // of the report's bytes, after any "data=": the ledger's and receiver's key
  uint64_t size = 0;
  bool crash = false;  // "crash" when the report carries CrashReports, otherwise "feedback"
  std::string machineId;
  std::optional<std::string> udid, customerId, dnsHash;
  std::string clientVersion;                // TLVersion
  std::optional<std::string> formatVersion;  // FarcallFormatVersion
  int64_t periodStart = 0, periodEnd = 0;   // Unix seconds
  OsDetails os;
  std::vector<ModuleEntry> modules;  // ModuleData, in key order
  std::optional<std::string> crashModule;
  // The dump's decoded bytes: unset when CrashData is not base64.
  std::optional<uint64_t> crashSize;
  std::optional<std::string> crashSha256;
};

// Reads `report` (the report's bytes, without "data="). False with `problem` saying why when it
// is not valid bencode or not shaped as a report ([7, id, 3, [start, end, {...}]] with a string
// MachineId and TLVersion and integer times).
bool BuildRecord(const std::string& report, ReportRecord& record, std::string& problem);

// "2026-12-25T07:00:00Z" for Unix seconds.
std::string Rfc3339(int64_t seconds);

// The record as one compact JSON object, with the input's `file` first. Every string field is a
// JSON string when valid UTF-8, otherwise {"base64": "..."}.
std::string RecordJson(const std::string& file, const ReportRecord& record);

// The record's "modules" object alone: {"Name":{"has_data":B,"data":...},...}.
std::string ModulesJson(const ReportRecord& record);

// Text for a database column: the bytes when they are valid UTF-8, otherwise "base64:" and
// their base64, so that one column holds one type.
std::string ColumnText(const std::string& bytes);

}  // namespace cefrecord

#endif
