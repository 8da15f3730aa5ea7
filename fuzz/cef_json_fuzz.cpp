// Report bytes through cefdump's JSON formatter, whole and with a cut, pretty and compact: it
// answers valid JSON (on one line when compact, a JSON Lines record) or the invalid-report code
// with a reason, never both.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tools/cefdump/cef_json.h"

namespace {

// A strict JSON reader: true when `s` from `i` holds one value (and advances past it).
class JsonCheck {
 public:
  explicit JsonCheck(const std::string& s) : s_(s) {}
  bool Document() {
    Space();
    if (!Value(0)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool String() {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k, ++i_) {
          if (i_ >= s_.size() || std::isxdigit(static_cast<unsigned char>(s_[i_])) == 0) return false;
        }
      } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
        return false;
      }
    }
    return false;
  }
  bool Number() {
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i_]))) return false;
    if (s_[i_] == '0' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))) return false;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    return i_ > start;
  }
  bool Value(int depth) {
    if (depth > 1000) return false;
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return String();
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++i_;
      if (Take(close)) return true;
      do {
        if (c == '{' && (!String() || !Take(':'))) return false;
        if (!Value(depth + 1)) return false;
      } while (Take(','));
      return Take(close);
    }
    return Number();
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::DropLog();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const cefjson::Layout layout : {cefjson::Layout::kPretty, cefjson::Layout::kCompact}) {
    for (const size_t cut : {cefjson::kNoCut, static_cast<size_t>(8)}) {
      std::string json;
      std::string error;
      const int rc = cefjson::FormatBencodeAsJson(bytes, cut, json, error, layout);
      if (rc == cefjson::kFormatOk) {
        if (!JsonCheck(json).Document()) std::abort();
        if (layout == cefjson::Layout::kCompact && json.find('\n') != std::string::npos) std::abort();
      } else if (rc != cefjson::kFormatInvalid || error.empty()) {
        std::abort();
      }
    }
  }
  return 0;
}
