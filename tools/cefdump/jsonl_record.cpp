/*
 * Builds one JSON object per input by joining strings, with cefjson doing the escaping.
 * InputRecord steers: it reports a failed read by name alone, takes off the post prefix, decodes
 * the rest and picks the success or the failure shape.
 */
#include "tools/cefdump/jsonl_record.h"

#include "farcall/store/report_body.h"
#include "hostservices/sha256.h"
#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/report_input.h"

namespace cefdump {
namespace {

// Leaves the object open: the callers add their last member and the closing brace.
std::string Head(const std::string& file, const std::string& report, bool dataPrefix) {
  return "{\"file\":" + cefjson::JsonValue(file) + ",\"size\":" + std::to_string(report.size()) +
         ",\"sha256\":\"" + tl::Sha256Hex(report.data(), report.size()) +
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

bool TakeReportBodyPrefix(std::string& bytes) {
  // compare stops at the end of a shorter string, so an input of two bytes, or none, is simply
  // unequal.
  if (bytes.compare(0, farcall::kReportBodyPrefixLength, farcall::kReportBodyPrefix) != 0) return false;
  bytes.erase(0, farcall::kReportBodyPrefixLength);
  return true;
}

std::string InputRecord(const std::string& name, int& rc, std::string bytes, std::string problem,
                        size_t maxString) {
  if (rc != kInputOk) return FailureRecord(name, nullptr, false, problem);
  const bool prefixed = TakeReportBodyPrefix(bytes);
  std::string json;
  if (cefjson::FormatBencodeAsJson(bytes, maxString, json, problem, cefjson::Layout::kCompact) != 0) {
    rc = cefjson::kFormatInvalid;
    // Passing bytes, not null, keeps size and digest in the record of a report that was read but
    // not decoded.
    return FailureRecord(name, &bytes, prefixed, problem);
  }
  return ReportRecord(name, bytes, prefixed, json);
}

}  // namespace cefdump
