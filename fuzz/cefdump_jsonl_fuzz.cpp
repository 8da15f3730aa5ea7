// cefdump --jsonl's record of one input: the input's name up to the first zero byte, its bytes
// after it. Whatever the bytes, the record is one line of strict JSON in valid UTF-8 that names
// the file, says whether a post body's "data=" was taken off, gives the size and SHA-256 of what
// follows it, and holds either the report or the error (the exit status saying which). An input
// that could not be read gives its name and the error alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "hostservices/sha256.h"
#include "json_reader.h"
#include "tools/cefdump/cef_json.h"
#include "tools/cefdump/jsonl_record.h"
#include "tools/cefdump/report_input.h"

namespace {

using fuzzjson::Value;

void Require(bool ok) {
  if (!ok) std::abort();
}

// The record parsed: one line, strict JSON, an object naming `name`.
Value Record(const std::string& line, const std::string& name) {
  Value record;
  Require(line.find('\n') == std::string::npos && fuzzjson::Parse(line, record) &&
          record.Is(Value::Kind::kObject));
  Require(fuzzjson::NamesBytes(record.Member("file"), name));
  const Value* error = record.Member("error");
  Require(error == nullptr ||
          (error->Is(Value::Kind::kString) ? !error->text.empty() : error->Member("base64") != nullptr));
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string name = input.substr(0, zero);
  const std::string bytes = zero == std::string::npos ? "" : input.substr(zero + 1);

  const bool prefixed = bytes.compare(0, 5, "data=") == 0;
  const std::string report = prefixed ? bytes.substr(5) : bytes;
  // Strings whole or cut, as the name's length says: one record a run keeps the runs many.
  {
    const size_t cut = name.size() % 2 == 0 ? cefjson::kNoCut : 8;
    int rc = cefdump::kInputOk;
    const Value record = Record(cefdump::InputRecord(name, rc, bytes, "", cut), name);
    const Value* size = record.Member("size");
    const Value* sha256 = record.Member("sha256");
    const Value* prefix = record.Member("data_prefix");
    Require(size != nullptr && size->Is(Value::Kind::kNumber) &&
            size->text == std::to_string(report.size()));
    Require(sha256 != nullptr && sha256->text == tl::Sha256Hex(report.data(), report.size()));
    Require(prefix != nullptr && prefix->Is(Value::Kind::kBool) && prefix->boolean == prefixed);
    const bool decoded = record.Member("report") != nullptr;
    Require(decoded != (record.Member("error") != nullptr));
    Require(decoded ? rc == cefdump::kInputOk : rc == cefjson::kFormatInvalid);
  }

  int rc = cefdump::kInputUnopenable;
  const std::string problem = bytes.empty() ? "No such file or directory" : bytes;
  const Value unread = Record(cefdump::InputRecord(name, rc, "", problem, cefjson::kNoCut), name);
  Require(rc == cefdump::kInputUnopenable && fuzzjson::NamesBytes(unread.Member("error"), problem) &&
          unread.Member("size") == nullptr && unread.members.size() == 2);
  return 0;
}
