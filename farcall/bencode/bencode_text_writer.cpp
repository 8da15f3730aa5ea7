#include "farcall/bencode/bencode_text_writer.h"

#include <cstring>
#include <string>

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_number.h"

namespace bencode {
namespace {

// The room is there (the buffer has the text's exact length), so the number goes in unchecked.
char* PutNumber(int64_t value, char* out) {
  return out + FormatNumber(value, out, kNumberBufferSize);
}

char* PutString(const std::string& bytes, char* out) {
  out = PutNumber(static_cast<int64_t>(bytes.size()), out);
  *out++ = ':';
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

}  // namespace

char* WriteText(const CBencode& value, char* out) {
  switch (value.Type()) {
    case BencodeType::Integer:
      *out++ = 'i';
      out = PutNumber(value.IntegerValue(), out);
      *out++ = 'e';
      return out;
    case BencodeType::String:
      return PutString(value.StringValue(), out);
    case BencodeType::List: {
      const auto& list = static_cast<const CBencodeList&>(value);
      *out++ = 'l';
      for (size_t i = 0, n = list.Count(); i < n; ++i) {
        const CBencode* item = list.ItemAt(i);
        if (item == nullptr || (out = WriteText(*item, out)) == nullptr) return nullptr;
      }
      *out++ = 'e';
      return out;
    }
    case BencodeType::Dictionary: {
      const auto& dictionary = static_cast<const CBencodeDictionary&>(value);
      *out++ = 'd';
      for (size_t i = 0, n = dictionary.Count(); i < n; ++i) {
        const CBencode* item = dictionary.ValueAt(i);
        if (item == nullptr) return nullptr;
        out = PutString(dictionary.KeyAt(i), out);
        if ((out = WriteText(*item, out)) == nullptr) return nullptr;
      }
      *out++ = 'e';
      return out;
    }
  }
  return nullptr;
}

}  // namespace bencode
