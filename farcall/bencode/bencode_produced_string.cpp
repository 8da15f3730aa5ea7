/*
 * Writes a string whose bytes a callback makes on demand, either directly into the caller's buffer
 * or through a temporary one into a stream. Both ways record in `failed_` whether the latest
 * attempt worked, and ProductionFailedWithin later searches a tree for that mark to explain a
 * write that stopped.
 */
#include "farcall/bencode/bencode_produced_string.h"

#include <memory>
#include <new>
#include <utility>

#include "farcall/bencode/bencode_dictionary.h"
#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_list.h"
#include "farcall/bencode/bencode_number.h"
#include "farcall/bencode/bencode_stream.h"
#include "farcall/bencode/bencode_token.h"

CBencodeProducedString::CBencodeProducedString(size_t length, Producer producer)
    : CBencode(AsProduced{}, length), producer_(std::move(producer)) {}

CBencodeProducedString::~CBencodeProducedString() = default;

char* CBencodeProducedString::Write(char* out) const {
  const size_t length = StringLength();
  // A length of 5 gives "5:" and then 5 bytes, so the end lies 7 past the start; the caller must
  // provide that room.
  out += bencode::FormatNumber(static_cast<int64_t>(length), out, bencode::kNumberBufferSize);
  *out++ = ':';
  // An unset producer counts as a failure, since calling an empty std::function would throw.
  failed_ = !producer_ || !producer_(out, length);
  return failed_ ? nullptr : out + length;
}

bool CBencodeProducedString::Externalize(CBencodeStream& stream) {
  const size_t length = StringLength();
  // Running out of memory becomes an ordinary failure, and nothing reaches the stream until all
  // the bytes are made.
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[length == 0 ? 1 : length]);
  failed_ = !bytes || !producer_ || !producer_(bytes.get(), length);
  if (failed_) return false;
  bencode::WriteString(stream, bytes.get(), length);
  return stream.Good();
}

bool CBencodeProducedString::operator==(const CBencode& other) const { return &other == this; }

namespace bencode {

bool ProductionFailedWithin(const CBencode& value) {
  if (value.IsProduced()) return static_cast<const CBencodeProducedString&>(value).Failed();
  // A value kept as text has no entries to walk, and must not reach the casts below.
  if (value.IsText()) return false;
  if (value.Type() == BencodeType::List) {
    const auto& list = static_cast<const CBencodeList&>(value);
    for (size_t i = 0; i < list.Count(); ++i) {
      if (list.ItemAt(i) != nullptr && ProductionFailedWithin(*list.ItemAt(i))) return true;
    }
  } else if (value.Type() == BencodeType::Dictionary) {
    const auto& dictionary = static_cast<const CBencodeDictionary&>(value);
    for (size_t i = 0; i < dictionary.Count(); ++i) {
      if (dictionary.ValueAt(i) != nullptr && ProductionFailedWithin(*dictionary.ValueAt(i))) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace bencode
