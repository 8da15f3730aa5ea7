// Bencode text as readable JSON, read with the feedback module's own reader and limits: integers
// as numbers, printable UTF-8 strings as JSON strings and other strings as {"base64": "..."},
// dictionaries as objects in key order, lists as arrays. With a cut (maxString), a longer string
// keeps its first maxString bytes and notes its full length: {"text": "...", "length": N} or
// {"base64": "...", "length": N}. A key that is not valid UTF-8 is written as "base64:" and its
// base64 text.
#ifndef TOOLS_CEFDUMP_CEF_JSON_H
#define TOOLS_CEFDUMP_CEF_JSON_H

#include <cstddef>
#include <memory>
#include <string>

class CBencode;

namespace cefjson {

constexpr size_t kNoCut = static_cast<size_t>(-1);  // strings shown whole
constexpr int kFormatOk = 0;
constexpr int kFormatInvalid = 3;  // too large or not valid bencode

enum class Layout {
  kPretty,   // two spaces a level, one value a line
  kCompact,  // one line, no spaces: a JSON Lines record
};

// `bytes` is read as a list when it begins with "l", otherwise as a dictionary, under the bounds
// of the module's own reports (any report it can post, strings of any length). Answers 0 with
// `json` filled, or 3 with `error` holding the reader's messages (one a line, innermost first,
// then where reading stopped). With `maxString` kNoCut strings are shown whole. Safe to call from
// several threads; never touches the process's log sink.
int FormatBencodeAsJson(const std::string& bytes, size_t maxString, std::string& json,
                        std::string& error, Layout layout = Layout::kPretty);
// Any bytes (a file name, a reason) as one compact JSON value, as strings are written above.
std::string JsonValue(const std::string& bytes);

// How a string is written where a reader needs one type per field (named records): every valid
// UTF-8 string as a JSON string, its control characters escaped; only bytes that are not UTF-8
// as {"base64": "..."}.
enum class StringForm {
  kPrintable,  // as above: printable UTF-8 as a string, anything else as base64
  kUtf8,       // valid UTF-8 as a string, control characters and all
};

// Reads `bytes` as FormatBencodeAsJson does: 0 with `root` set, or 3 with `error` set.
int ReadBencode(const std::string& bytes, std::unique_ptr<CBencode>& root, std::string& error);
// One value as compact JSON, strings whole, in `form`.
std::string CompactJson(const CBencode& value, StringForm form);
// Any bytes as one compact JSON value in `form`.
std::string JsonValue(const std::string& bytes, StringForm form);
bool IsValidUtf8(const std::string& s);
std::string Base64(const std::string& bytes);

}  // namespace cefjson

#endif
