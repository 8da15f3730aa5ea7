#include "tools/cefdump/jsonl_record.h"

#include "farcall/farcallagent/sent_ledger.h"
#include "tools/cefdump/cef_json.h"

namespace cefdump {
namespace {

std::string Head(const std::string& file, const std::string& report, bool dataPrefix) {
  return "{\"file\":" + cefjson::JsonValue(file) + ",\"size\":" + std::to_string(report.size()) +
         ",\"sha256\":\"" + farcall::Sha256Hex(report.data(), report.size()) +
         "\",\"data_prefix\":" + (dataPrefix ? "true" : "false");
}

}  // namespace

std::string ReportRecord(const std::string& file, const std::string& report, bool dataPrefix,
                         const std::string& reportJson) {
  return Head(file, report, dataPrefix) + ",\"report\":" + reportJson + "}";
}

std::string FailureRecord(const std::string& file, const std::string* report, bool dataPrefix,
                          const std::string& problem) {
  const std::string head =
      report != nullptr ? Head(file, *report, dataPrefix) : "{\"file\":" + cefjson::JsonValue(file);
  return head + ",\"error\":" + cefjson::JsonValue(problem) + "}";
}

}  // namespace cefdump
