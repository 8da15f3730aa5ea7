/*
 * Turns bencoded bytes into JSON text. ReadBencode parses the bytes, within fixed bounds, into a
 * tree of values; JsonWriter walks such a tree recursively and appends to one buffer, which Take
 * hands over at the end. FormatBencodeAsJson joins the two steps, while CompactJson and JsonValue
 * run the writer alone on a tree or a single string. The UTF-8 helpers decide whether a string can
 * stand as JSON text or has to be shown as base64.
 */
#include "tools/cefdump/cef_json.h"

#include <openssl/evp.h>

#include <memory>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_stream.h"
#include "hostservices/hex_text.h"

namespace cefjson {
namespace {

// Length of the valid UTF-8 sequence at `p` (at most `n` bytes), or 0. Overlong forms,
// surrogates and code points above U+10FFFF are not valid.
size_t Utf8Sequence(const unsigned char* p, size_t n, uint32_t& cp) {
  // Reads p[0] without looking at n, so callers must pass at least one byte. The lead byte's high
  // bits give the length and the smallest code point that needs it: E2 82 AC has length 3 and
  // builds 0x02, 0x82, then 0x20AC.
  const unsigned char c = p[0];
  size_t len;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, min = 0x80, cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form must reach.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Valid UTF-8 without control characters other than tab, line feed and carriage return.
bool IsPrintableUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = Utf8Sequence(p + i, s.size() - i, cp);
    if (len == 0) return false;
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    if (control && cp != '\t' && cp != '\n' && cp != '\r') return false;
    i += len;
  }
  return true;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
size_t Utf8Cut(const std::string& s, size_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    const size_t len = Utf8Sequence(p + i, s.size() - i, cp);
    // With limit 2, "a" followed by a two-byte character gives 1, as 1 + 2 passes the limit. The
    // text must be valid UTF-8, since a length of 0 would not move i on; String checks that first.
    if (i + len > limit) break;
    i += len;
  }
  return i;
}

// Copies bytes from 0x80 up unchanged, so the caller must have checked that the data is UTF-8.
void AppendJsonString(std::string& out, const char* data, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          tl::AppendHex(&c, 1, out);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string Base64(const char* data, size_t n) {
  // EVP_EncodeBlock writes 4 characters for each 3 bytes begun, and a closing NUL that needs the
  // extra byte. For n = 5 the buffer is 9 bytes, and the resize to 8 drops the NUL.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
  out.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return out;
}

class JsonWriter {
 public:
  JsonWriter(size_t maxString, Layout layout, StringForm form = StringForm::kPrintable)
      : maxString_(maxString), compact_(layout == Layout::kCompact), form_(form) {}

  void Value(const CBencode& value, int indent) {
    switch (value.Type()) {
      case BencodeType::Integer: {
        int64_t n = 0;
        value.Get(n);
        out_ += std::to_string(n);
        break;
      }
      case BencodeType::String: {
        std::string s;
        value.Get(s);
        String(s, indent);
        break;
      }
      case BencodeType::List:
        List(static_cast<const CBencodeList&>(value), indent);
        break;
      case BencodeType::Dictionary:
        Dictionary(static_cast<const CBencodeDictionary&>(value), indent);
        break;
    }
  }

  // Any bytes as a JSON value: a string when printable UTF-8, otherwise {"base64": "..."}.
  void String(const std::string& s, int indent) {
    const bool printable = form_ == StringForm::kUtf8 ? IsValidUtf8(s) : IsPrintableUtf8(s);
    // The limit counts bytes. A longer string becomes an object even when printable: with a limit
    // of 4, "abcdef" gives "text" as "abcd" and "length" as 6, the full size.
    const bool cut = maxString_ != kNoCut && s.size() > maxString_;
    if (printable && !cut) {
      AppendJsonString(out_, s.data(), s.size());
      return;
    }
    out_ += '{';
    Newline(indent + 1);
    if (printable) {
      out_ += Colon("\"text\"");
      AppendJsonString(out_, s.data(), Utf8Cut(s, maxString_));
    } else {
      out_ += Colon("\"base64\"") + "\"";
      // Base64 may be cut at any byte, so no character boundary is sought here.
      out_ += Base64(s.data(), cut ? maxString_ : s.size());
      out_ += '"';
    }
    if (cut) {
      out_ += ',';
      Newline(indent + 1);
      out_ += Colon("\"length\"") + std::to_string(s.size());
    }
    Newline(indent);
    out_ += '}';
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string Colon(const char* key) const { return std::string(key) + (compact_ ? ":" : ": "); }

  void Newline(int indent) {
    if (compact_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(indent) * 2, ' ');
  }

  void List(const CBencodeList& list, int indent) {
    if (list.Count() == 0) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    for (size_t i = 0; i < list.Count(); ++i) {
      if (i != 0) out_ += ',';
      Newline(indent + 1);
      Value(*list[i], indent + 1);
    }
    Newline(indent);
    out_ += ']';
  }

  void Dictionary(const CBencodeDictionary& d, int indent) {
    if (d.Count() == 0) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    for (size_t i = 0; i < d.Count(); ++i) {
      if (i != 0) out_ += ',';
      Newline(indent + 1);
      const std::string& key = d.KeyAt(i);
      std::string quoted;
      // A JSON key must be a string, so the object form used for values is not possible; other
      // bytes get a "base64:" prefix instead. Keys are not cut, and control characters in them are
      // escaped whatever form_ is.
      if (IsValidUtf8(key)) {
        AppendJsonString(quoted, key.data(), key.size());
      } else {
        const std::string encoded = "base64:" + Base64(key.data(), key.size());
        AppendJsonString(quoted, encoded.data(), encoded.size());
      }
      // c_str() loses nothing here, because a NUL in the key is already escaped in quoted.
      out_ += Colon(quoted.c_str());
      Value(*d.ValueAt(i), indent + 1);
    }
    Newline(indent);
    out_ += '}';
  }

  const size_t maxString_;
  const bool compact_;
  const StringForm form_;
  std::string out_;
};

}  // namespace

int ReadBencode(const std::string& bytes, std::unique_ptr<CBencode>& root, std::string& error) {
  error.clear();
  const bencode::ReadBounds& bounds = bencode::kOwnReportBounds;
  if (bytes.size() > bounds.maxFileSize) {
    error = "File size exceeds maximum limit";
    return kFormatInvalid;
  }
  std::unique_ptr<CBencode> value;
  // The root's class has to be chosen before reading, from the first byte alone: 'l' makes a list,
  // and everything else, empty input included, goes to the dictionary reader.
  if (!bytes.empty() && bytes[0] == 'l') value = std::make_unique<CBencodeList>(true);
  else value = std::make_unique<CBencodeDictionary>(false);

  CBencodeStream stream(L"", false);
  stream.SetBounds(bounds);
  stream.Assign(bytes);
  if (!value->Internalize(stream)) {
    // The error is the stream's reason, if it has one, then the stopping position on a line of its
    // own. root is left untouched on failure.
    error = stream.ReadFailure();
    if (!error.empty()) error += '\n';
    error += "reading stopped at byte " + std::to_string(stream.ReadPosition());
    return kFormatInvalid;
  }
  root = std::move(value);
  return kFormatOk;
}

int FormatBencodeAsJson(const std::string& bytes, size_t maxString, std::string& json,
                        std::string& error, Layout layout) {
  std::unique_ptr<CBencode> root;
  if (const int rc = ReadBencode(bytes, root, error); rc != kFormatOk) return rc;
  JsonWriter writer(maxString, layout);
  writer.Value(*root, 0);
  json = writer.Take();
  return kFormatOk;
}

std::string CompactJson(const CBencode& value, StringForm form) {
  JsonWriter writer(kNoCut, Layout::kCompact, form);
  writer.Value(value, 0);
  return writer.Take();
}

std::string JsonValue(const std::string& bytes, StringForm form) {
  JsonWriter writer(kNoCut, Layout::kCompact, form);
  writer.String(bytes, 0);
  return writer.Take();
}

// Unlike IsPrintableUtf8 this accepts control characters, so under StringForm::kUtf8 a string
// holding a NUL stays text, with the NUL escaped. An empty string is valid.
bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = Utf8Sequence(p + i, s.size() - i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string Base64(const std::string& bytes) { return Base64(bytes.data(), bytes.size()); }

std::string JsonValue(const std::string& bytes) {
  // Uses the writer's default form, kPrintable, so a string with a control character other than
  // tab, line feed or carriage return comes out as base64.
  JsonWriter writer(kNoCut, Layout::kCompact);
  writer.String(bytes, 0);
  return writer.Take();
}

}  // namespace cefjson
