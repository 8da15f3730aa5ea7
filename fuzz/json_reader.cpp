// Built without coverage tracing: the reader checks the code under test, its own branches are
// no coverage worth steering by, and tracing them would slow every run.
#include "json_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "farcall/tl_utils.h"

namespace fuzzjson {

// Parses JSON text into a tree of Values by recursive descent, and compares a parsed value with
// expected bytes. Parse runs a Reader over the caller's text: the whole text is checked as UTF-8
// first, then the reading methods move one shared index forward through it. A false from any of
// them ends the parse without winding the index back, so the output may be left partly filled.
// NamesBytes works on the finished tree and borrows the project's own Base64 decoder.
Value::Value() = default;
// Defined here and not in the header, so copying and freeing a tree is compiled with this file and
// goes untraced too.
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// The first match is the only one in a parsed object, since Read refuses duplicate keys. A value
// of another kind has no members and gives null. The pointer goes stale once `members` grows.
const Value* Value::Member(const std::string& key) const {
  for (const auto& m : members) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

// Whether `s` is valid UTF-8 as a whole.
bool ValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    // The smallest code point that needs this many bytes; anything below it is an overlong form.
    // C0 80 decodes to 0, under 0x80, and is refused.
    uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text fails before it is read.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      cp = (cp << 6) | (t & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}

  // One whole document: a value with only white space around it.
  bool Document(Value& out) {
    // Checking the encoding up front lets String copy bytes from 0x80 up as they stand.
    if (!ValidUtf8(s_)) return false;
    Space();
    if (!Read(out, 0)) return false;
    Space();
    return i_ == s_.size();
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  // White space is skipped even when the character is not there and the answer is false.
  bool Take(char c) {
    Space();
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    // Near the end compare sees a shorter piece, which is unequal, so no length check is needed.
    // What follows the word is left to the caller: "truex" fails on the x.
    if (s_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool Hex4(uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k, ++i_) {
      if (i_ >= s_.size()) return false;
      const char h = s_[i_];
      const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                  : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }
  // Encodes in the shortest form: 0x20AC becomes E2 82 AC. Surrogates must be sorted out before
  // the call.
  static void Append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      // Raw control characters must be escaped. `c` is unsigned because a signed byte from 0x80 up
      // could be negative and fail here.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          // A low surrogate is valid only as the second half of a pair, which the next branch
          // reads together with its high half.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Word("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          Append(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }
  // Keeps the number's spelling and converts nothing, so no value overflows or is rounded. After a
  // leading 0 the integer part ends: "01" leaves the 1 behind, and the caller refuses it.
  bool Number(std::string& out) {
    const size_t start = i_;
    const auto digit = [&] { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; };
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (!digit()) return false;
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    out = s_.substr(start, i_ - start);
    return true;
  }
  bool Read(Value& v, int depth) {
    // Bounds the recursion, and with it the stack, on deeply nested input.
    if (depth > 1000) return false;
    Space();
    if (i_ >= s_.size()) return false;
    const char c = s_[i_];
    if (c == '"') return v.kind = Value::Kind::kString, String(v.text);
    if (c == 't' || c == 'f') {
      v.kind = Value::Kind::kBool;
      v.boolean = c == 't';
      return Word(c == 't' ? "true" : "false");
    }
    if (c == 'n') return v.kind = Value::Kind::kNull, Word("null");
    if (c == '[') {
      ++i_;
      v.kind = Value::Kind::kArray;
      // The empty array is settled before the loop, which demands a value after each comma; that
      // is why "[1,]" fails.
      if (Take(']')) return true;
      do {
        // The element is read in place; the recursion grows the element's own vectors, not this
        // one, so the reference stays valid.
        v.items.emplace_back();
        if (!Read(v.items.back(), depth + 1)) return false;
      } while (Take(','));
      return Take(']');
    }
    if (c == '{') {
      ++i_;
      v.kind = Value::Kind::kObject;
      if (Take('}')) return true;
      do {
        std::string key;
        Space();
        if (!String(key) || !Take(':') || v.Member(key) != nullptr) return false;
        v.members.emplace_back(std::move(key), Value());
        if (!Read(v.members.back().second, depth + 1)) return false;
      } while (Take(','));
      return Take('}');
    }
    // Whatever starts no other kind ends up here, and Number refuses it unless it begins with a
    // digit or a minus sign.
    return v.kind = Value::Kind::kNumber, Number(v.text);
  }

  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace


// Pass a fresh Value: strings, items and members are added to what `out` already holds.
bool Parse(const std::string& text, Value& out) { return Reader(text).Document(out); }

bool NamesBytes(const Value* v, const std::string& bytes) {
  if (v == nullptr) return false;
  if (v->Is(Value::Kind::kString)) return v->text == bytes;
  // Whole bytes only: a cut value has a "length" member beside its text.
  const Value* base64 = v->Member("base64");
  if (!v->Is(Value::Kind::kObject) || v->members.size() != 1 || base64 == nullptr ||
      !base64->Is(Value::Kind::kString)) {
    return false;
  }
  std::string decoded;
  int length = 0;
  // The comparison takes the length the decoder reports, not the size of `decoded`, and runs only
  // after a successful decode.
  return TLRuntime::Utils::Base64Decode(base64->text, static_cast<int>(base64->text.size()), decoded,
                                        length) == TL_STATUS_SUCCESS &&
         std::string_view(decoded.data(), static_cast<size_t>(length)) == bytes;
}

}  // namespace fuzzjson
