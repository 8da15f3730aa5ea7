#include "farcall/bencode/bencode_length.h"

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_number.h"

namespace {

using bencode::DecimalLength;

size_t StringTextLength(size_t length) { return DecimalLength(static_cast<uint64_t>(length)) + 1 + length; }

}  // namespace

size_t EncodedLength(const CBencode& value) {
  switch (value.Type()) {
    case BencodeType::Integer: {
      return 2 + DecimalLength(value.IntegerValue());  // "i" digits "e"
    }
    case BencodeType::String:
      return StringTextLength(value.StringLength());
    case BencodeType::List: {
      const auto& list = static_cast<const CBencodeList&>(value);
      size_t length = 2;  // "l" ... "e"
      for (size_t i = 0; i < list.Count(); ++i) {
        if (const CBencode* item = list.ItemAt(i)) length += EncodedLength(*item);
      }
      return length;
    }
    case BencodeType::Dictionary: {
      const auto& dictionary = static_cast<const CBencodeDictionary&>(value);
      size_t length = 2;  // "d" ... "e"
      for (size_t i = 0; i < dictionary.Count(); ++i) {
        length += StringTextLength(dictionary.KeyAt(i).size());
        if (const CBencode* item = dictionary.ValueAt(i)) length += EncodedLength(*item);
      }
      return length;
    }
  }
  return 0;
}
