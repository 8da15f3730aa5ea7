// A strict JSON reader for the targets that check what a tool writes: RFC 8259 grammar, the text
// valid UTF-8 (no overlong form, surrogate or code point above U+10FFFF), escapes that make valid
// UTF-8 (a \u surrogate only in a pair), no duplicate keys. It answers the value read, strings
// decoded, so a target can compare what came out with what went in.
#ifndef FUZZ_JSON_READER_H
#define FUZZ_JSON_READER_H

#include <string>
#include <utility>
#include <vector>

namespace fuzzjson {

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // a string decoded, or a number's own text
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  // The member `key` of an object, or null.
  const Value* Member(const std::string& key) const;
  bool Is(Kind k) const { return kind == k; }
};

// Whether `s` is valid UTF-8 as a whole.
bool ValidUtf8(const std::string& s);

// `text` read as one document into `out`; false when it is not strict JSON in valid UTF-8.
bool Parse(const std::string& text, Value& out);

// Whether `v` gives `bytes` back: as a string, or as {"base64": ...} for bytes that are no
// printable UTF-8.
bool NamesBytes(const Value* v, const std::string& bytes);

}  // namespace fuzzjson

#endif
