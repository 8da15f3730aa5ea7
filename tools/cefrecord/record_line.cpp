/*
 * Handles read failures and the post prefix as InputRecord does, but fills and prints a named
 * record through BuildRecord and RecordJson.
 */
#include "tools/cefrecord/record_line.h"

#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/jsonl_record.h"
#include "tools/cefdump/report_input.h"
#include "tools/cefrecord/report_record.h"

namespace cefrecord {

std::string RecordLine(const std::string& name, int& rc, std::string bytes, const std::string& problem) {
  if (rc != cefdump::kInputOk) return cefdump::FailureRecord(name, nullptr, false, problem);
  const bool prefixed = cefdump::TakeReportBodyPrefix(bytes);
  ReportRecord record;
  std::string why;
  if (!BuildRecord(bytes, record, why)) {
    // Dump returns this as the exit status, although the read itself succeeded.
    rc = cefjson::kFormatInvalid;
    return cefdump::FailureRecord(name, &bytes, prefixed, why);
  }
  return RecordJson(name, record);
}

}  // namespace cefrecord
