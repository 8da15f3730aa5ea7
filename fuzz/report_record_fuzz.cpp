// A named record of any bytes, as cefdump --records and the receiver's database take them: the
// record is one line of strict JSON in valid UTF-8, either the whole record (every field, the
// size and SHA-256 of the report after any "data=", a kind, has_data a boolean) or the file and
// why there is none; and a record goes into the database (every value bound, whatever it holds).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "hostservices/sha256.h"
#include "json_reader.h"
#include "tools/cefcollect/report_database.h"
#include "tools/cefdump/report_input.h"
#include "tools/cefrecord/record_line.h"
#include "tools/cefrecord/report_record.h"

namespace {

using fuzzjson::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kFields[] = {"file", "size", "sha256", "kind", "machine_id", "udid", "customer_id",
                                   "client_version", "format_version", "period_start", "period_start_unix",
                                   "period_end", "period_end_unix", "os", "dns_hash", "modules",
                                   "crash_module", "crash_size", "crash_sha256"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool prefixed = bytes.compare(0, 5, "data=") == 0;
  const std::string report = prefixed ? bytes.substr(5) : bytes;

  int rc = cefdump::kInputOk;
  const std::string line = cefrecord::RecordLine("r.cef", rc, bytes, "");
  Value record;
  Require(line.find('\n') == std::string::npos && fuzzjson::Parse(line, record) &&
          record.Is(Value::Kind::kObject));
  Require(fuzzjson::NamesBytes(record.Member("file"), "r.cef"));
  const Value* sha256 = record.Member("sha256");
  Require(sha256 != nullptr && sha256->text == tl::Sha256Hex(report.data(), report.size()));
  if (record.Member("error") != nullptr) {
    Require(rc != cefdump::kInputOk && record.Member("kind") == nullptr);
    return 0;
  }
  Require(rc == cefdump::kInputOk && record.members.size() == std::size(kFields));
  for (size_t i = 0; i < std::size(kFields); ++i) Require(record.members[i].first == kFields[i]);
  Require(record.Member("size")->text == std::to_string(report.size()));
  Require(record.Member("kind")->text == "feedback" || record.Member("kind")->text == "crash");
  for (const auto& module : record.Member("modules")->members) {
    const Value* has = module.second.Member("has_data");
    Require(has != nullptr && has->Is(Value::Kind::kBool) && module.second.Member("data") != nullptr);
  }

  static cefcollect::ReportDatabase* database = [] {
    auto* db = new cefcollect::ReportDatabase;
    std::string error;
    Require(db->Open(":memory:", error));
    return db;
  }();
  cefrecord::ReportRecord built;
  std::string problem;
  Require(cefrecord::BuildRecord(report, built, problem));
  const cefcollect::PostRow post{"2027-01-05T05:23:39.000Z", "127.0.0.1", "/", 200, report.size(), "", built.sha256,
                                 "post-000001.body", "", ""};
  Require(database->Add(&built, "post-000001.body", &post).empty());
  Require(database->HasReport(built.sha256));
  return 0;
}
