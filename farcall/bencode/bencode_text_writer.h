// A tree's text written straight into a buffer of its exact length (EncodedLength): one switch on
// the type per value and a moving pointer, without a stream call per token. The file write path
// uses it; Externalize on a stream stays the general writer, and tells which empty entry fails.
#ifndef FARCALL_BENCODE_BENCODE_TEXT_WRITER_H
#define FARCALL_BENCODE_BENCODE_TEXT_WRITER_H

#include <cstddef>
#include <string_view>
#include <vector>

class CBencode;

namespace bencode {

// Bytes past a text's end that the writer may overwrite: short strings go in fixed-size copies.
constexpr size_t kWriteSpare = 16;

// Writes the text of `value` from `out` on and answers where it ends; null (nothing logged) when
// an empty entry lies inside, which has no text, or a produced string's bytes cannot be made. `out` has room for EncodedLength(value) bytes
// and kWriteSpare more.
char* WriteText(const CBencode& value, char* out);

// Kept texts (CBencodeText) of at least this many bytes are left in their own memory by a
// gathered write: a module's data is then copied once, by the kernel into the file, rather than
// into the report's buffer first. Smaller ones are cheaper to copy than to write on their own.
constexpr size_t kGatherAtLeast = 16 * 1024;

// WriteText for a write that hands the kernel the text in pieces: the kept texts of
// kGatherAtLeast bytes or more are not copied. `pieces` receives the whole text in order: the
// parts of `out` between those texts, and the texts themselves (borrowed from `value`, valid while
// it is unchanged). Answers where the buffer's part ends, or null as WriteText. `out` has room for
// EncodedLength(value, gathered) - gathered bytes and kWriteSpare more.
char* WriteTextGathered(const CBencode& value, char* out, std::vector<std::string_view>& pieces);

}  // namespace bencode

#endif
