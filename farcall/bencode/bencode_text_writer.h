// A tree's text written straight into a buffer of its exact length (EncodedLength): one switch on
// the type per value and a moving pointer, without a stream call per token. The file write path
// uses it; Externalize on a stream stays the general writer, and tells which empty entry fails.
#ifndef FARCALL_BENCODE_BENCODE_TEXT_WRITER_H
#define FARCALL_BENCODE_BENCODE_TEXT_WRITER_H

#include <cstddef>

class CBencode;

namespace bencode {

// Bytes past a text's end that the writer may overwrite: short strings go in fixed-size copies.
constexpr size_t kWriteSpare = 16;

// Writes the text of `value` from `out` on and answers where it ends; null (nothing logged) when
// an empty entry lies inside, which has no text, or a produced string's bytes cannot be made. `out` has room for EncodedLength(value) bytes
// and kWriteSpare more.
char* WriteText(const CBencode& value, char* out);

}  // namespace bencode

#endif
