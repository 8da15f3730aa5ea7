#include "farcall/bencode/bencode_text_writer.h"

#include <cstring>
#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_number.h"
#include "farcall/bencode/bencode_produced_string.h"
#include "farcall/bencode/bencode_text.h"

namespace bencode {
namespace {

// The room is there (the buffer has the text's exact length), so the number goes in unchecked.
char* PutNumber(int64_t value, char* out) {
  return out + FormatNumber(value, out, kNumberBufferSize);
}

char* PutString(const std::string& bytes, char* out) {
  const size_t size = bytes.size();
  if (size < 10) {
    *out++ = static_cast<char>('0' + size);
  } else {
    out = PutNumber(static_cast<int64_t>(size), out);
  }
  *out++ = ':';
  // Most keys and many values are short: a fixed copy of 16 bytes beats a call to memcpy. A
  // string's buffer always holds 16 bytes (its inline buffer, or a heap block of more).
  if (size <= kWriteSpare) {
    std::memcpy(out, bytes.data(), kWriteSpare);
  } else {
    std::memcpy(out, bytes.data(), size);
  }
  return out + size;
}

// The pieces of a gathered write, and where the buffer's part not yet among them starts.
struct Gather {
  std::vector<std::string_view>& pieces;
  const char* unlisted;

  // The buffer up to `out`, then `text` from its own memory.
  void Add(const char* out, std::string_view text) {
    if (out != unlisted) pieces.emplace_back(unlisted, static_cast<size_t>(out - unlisted));
    pieces.push_back(text);
    unlisted = out;
  }
};

char* WriteContainer(const CBencode& value, char* out, Gather* gather);

// Leaves are written in the loop that meets them; only containers recurse. `gather` is null for
// a text written whole into the buffer.
inline char* WriteValue(const CBencode& value, char* out, Gather* gather) {
  switch (value.Type()) {
    case BencodeType::Integer:
      *out++ = 'i';
      out = PutNumber(value.IntegerValue(), out);
      *out++ = 'e';
      return out;
    case BencodeType::String:
      if (value.IsProduced()) return static_cast<const CBencodeProducedString&>(value).Write(out);
      return PutString(value.StringValue(), out);
    default:
      return WriteContainer(value, out, gather);
  }
}

// As in the length walk, the values a few entries ahead are asked for early.
constexpr size_t kAhead = 4;

char* WriteContainer(const CBencode& value, char* out, Gather* gather) {
  if (value.IsText()) {
    const std::string_view text = static_cast<const CBencodeText&>(value).Text();
    if (gather != nullptr && text.size() >= kGatherAtLeast) {
      gather->Add(out, text);
      return out;
    }
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  if (value.Type() == BencodeType::List) {
    const auto& list = static_cast<const CBencodeList&>(value);
    *out++ = 'l';
    for (size_t i = 0, n = list.Count(); i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(list.ItemAt(i + kAhead));
      const CBencode* item = list.ItemAt(i);
      if (item == nullptr || (out = WriteValue(*item, out, gather)) == nullptr) return nullptr;
    }
  } else if (value.Type() == BencodeType::Dictionary) {
    const auto& dictionary = static_cast<const CBencodeDictionary&>(value);
    *out++ = 'd';
    for (size_t i = 0, n = dictionary.Count(); i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(dictionary.ValueAt(i + kAhead));
      const CBencode* item = dictionary.ValueAt(i);
      if (item == nullptr) return nullptr;
      out = PutString(dictionary.KeyAt(i), out);
      if ((out = WriteValue(*item, out, gather)) == nullptr) return nullptr;
    }
  } else {
    return nullptr;
  }
  *out++ = 'e';
  return out;
}

}  // namespace

char* WriteText(const CBencode& value, char* out) { return WriteValue(value, out, nullptr); }

char* WriteTextGathered(const CBencode& value, char* out, std::vector<std::string_view>& pieces) {
  pieces.clear();
  Gather gather{pieces, out};
  char* end = WriteValue(value, out, &gather);
  if (end == nullptr) {
    pieces.clear();
    return nullptr;
  }
  if (end != gather.unlisted || pieces.empty()) {
    pieces.emplace_back(gather.unlisted, static_cast<size_t>(end - gather.unlisted));
  }
  return end;
}

}  // namespace bencode
