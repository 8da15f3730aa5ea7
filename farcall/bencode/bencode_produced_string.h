// CBencodeProducedString: a string value whose bytes are made while its text is written, by a
// producer, into the writer's own buffer at the string's place. Its length is known in advance, so
// the text's length walk counts it like any string. A large string made from a file (a crash
// dump's base64) is then in memory once, as part of the text, instead of once on its own and again
// in the text. Its bytes exist only in a written text: StringValue() and Get give "".
#ifndef FARCALL_BENCODE_BENCODE_PRODUCED_STRING_H
#define FARCALL_BENCODE_BENCODE_PRODUCED_STRING_H

#include <cstddef>
#include <functional>

#include "farcall/bencode/bencode.h"

class CBencodeStream;

class CBencodeProducedString : public CBencode {
 public:
  // Fills exactly `length` bytes at `out`, none of them zero; false when it cannot (it logs why).
  // Called once each time the value is written.
  using Producer = std::function<bool(char* out, size_t length)>;

  CBencodeProducedString(size_t length, Producer producer);
  ~CBencodeProducedString() override;

  // Writes the value's text, its length, a colon and the bytes made, from `out` on; answers where
  // it ends, or null when the producer failed (Failed() then tells so).
  char* Write(char* out) const;
  // The general writer: the bytes made into a buffer of their own first.
  bool Externalize(CBencodeStream& stream) override;
  // Its bytes are not known before it is written: equal to itself only.
  bool operator==(const CBencode& other) const override;

  bool Failed() const { return failed_; }

 private:
  Producer producer_;
  mutable bool failed_ = false;
};

namespace bencode {

// Whether a produced string within `value` failed to make its bytes, so that a write that stopped
// is told from one that met an empty entry.
bool ProductionFailedWithin(const CBencode& value);

}  // namespace bencode

#endif
