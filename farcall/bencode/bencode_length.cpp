#include "farcall/bencode/bencode_length.h"

#include "farcall/bencode/bencode.h"
#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_number.h"
#include "farcall/bencode/bencode_text.h"
#include "farcall/bencode/bencode_text_writer.h"

namespace {

using bencode::DecimalLength;

size_t StringTextLength(size_t length) { return DecimalLength(static_cast<uint64_t>(length)) + 1 + length; }

// `gathered`, when not null, adds up the kept texts that a gathered write leaves in place.
size_t ContainerLength(const CBencode& value, size_t* gathered);

// Leaves are counted in the loop that meets them; only containers recurse.
inline size_t ValueLength(const CBencode& value, size_t* gathered) {
  switch (value.Type()) {
    case BencodeType::Integer: return 2 + DecimalLength(value.IntegerValue());  // "i" digits "e"
    case BencodeType::String: return StringTextLength(value.StringLength());
    default: return ContainerLength(value, gathered);
  }
}

// Values live in blocks of their own: the walk asks for the ones a few entries ahead while it
// counts the current one.
constexpr size_t kAhead = 4;

size_t ContainerLength(const CBencode& value, size_t* gathered) {
  if (value.IsText()) {
    const size_t size = static_cast<const CBencodeText&>(value).Text().size();
    if (gathered != nullptr && size >= bencode::kGatherAtLeast) *gathered += size;
    return size;
  }
  size_t length = 2;  // "l" or "d", then "e"
  if (value.Type() == BencodeType::List) {
    const auto& list = static_cast<const CBencodeList&>(value);
    const size_t n = list.Count();
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(list.ItemAt(i + kAhead));
      if (const CBencode* item = list.ItemAt(i)) length += ValueLength(*item, gathered);
    }
  } else if (value.Type() == BencodeType::Dictionary) {
    const auto& dictionary = static_cast<const CBencodeDictionary&>(value);
    const size_t n = dictionary.Count();
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(dictionary.ValueAt(i + kAhead));
      length += StringTextLength(dictionary.KeyAt(i).size());
      if (const CBencode* item = dictionary.ValueAt(i)) length += ValueLength(*item, gathered);
    }
  }
  return length;
}

}  // namespace

size_t EncodedLength(const CBencode& value) { return ValueLength(value, nullptr); }

size_t EncodedLength(const CBencode& value, size_t& gathered) {
  gathered = 0;
  return ValueLength(value, &gathered);
}
