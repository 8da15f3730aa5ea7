// Report bytes through cefdump's JSON formatter, whole and with a cut, pretty and compact: it
// answers valid JSON in valid UTF-8 (on one line when compact, a JSON Lines record) or the
// invalid-report code with a reason, never both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "json_reader.h"
#include "tools/cefdump/cef_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const cefjson::Layout layout : {cefjson::Layout::kPretty, cefjson::Layout::kCompact}) {
    for (const size_t cut : {cefjson::kNoCut, static_cast<size_t>(8)}) {
      std::string json;
      std::string error;
      const int rc = cefjson::FormatBencodeAsJson(bytes, cut, json, error, layout);
      if (rc == cefjson::kFormatOk) {
        fuzzjson::Value value;
        if (!fuzzjson::Parse(json, value)) std::abort();
        if (layout == cefjson::Layout::kCompact && json.find('\n') != std::string::npos) std::abort();
      } else if (rc != cefjson::kFormatInvalid || error.empty()) {
        std::abort();
      }
    }
  }
  return 0;
}
