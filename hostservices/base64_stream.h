// lBase64: the host's base64 stream encoder. It reads its input to the end in pieces, so a large
// input (a crash dump) never has to sit in memory beside its text.
#ifndef HOSTSERVICES_BASE64_STREAM_H
#define HOSTSERVICES_BASE64_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tl {
namespace lBase64 {

// Fills `buffer` with up to `size` bytes and sets `got` (0 at the end of the input); false when
// the input cannot be read.
using ReadFn = std::function<bool(char* buffer, size_t size, size_t& got)>;

// The length of the base64 text of `size` bytes, in lines of 64 characters each ended by a line
// feed (a shorter last line, also ended by one; no text at all for no bytes).
size_t EncodedLength(size_t size);

// That text for an input of exactly `size` bytes that `read` delivers, written straight into
// `out`, which has room for EncodedLength(size) bytes: a large input's text is made where it is
// wanted (a report's buffer), without a string of its own. Reads at most one byte past `size`,
// which tells an input that is longer. Answers 0; kErrIo when reading fails or the input holds
// more or fewer bytes than `size` (`out` then holds part of the text, never more than its room);
// kErrOutOfMemory. `delivered` receives the bytes read.
uint32_t EncodeInto(const ReadFn& read, size_t size, char* out, size_t& delivered);

// The same text for bytes already in memory, appended to `text` (which the caller reserves).
void AppendLines(const unsigned char* bytes, size_t size, std::string& text);

}  // namespace lBase64
}  // namespace tl

#endif
