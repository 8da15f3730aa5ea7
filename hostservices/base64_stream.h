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

// Appends the base64 of everything `read` delivers to `text`, in lines of 64 characters each
// ended by a line feed. `sizeHint` is the text's expected length (its input's size times 1.4 is a
// little over); it only reserves room. Answers 0,
// kErrIo when reading fails, kErrOutOfMemory when the text finds no room (`text` then holds what
// was encoded before).
uint32_t Encode(const ReadFn& read, std::string& text, size_t sizeHint);

// The length of that text for an input of `size` bytes.
size_t EncodedLength(size_t size);

// The same text for bytes already in memory, appended to `text` (which the caller reserves).
void AppendLines(const unsigned char* bytes, size_t size, std::string& text);

}  // namespace lBase64
}  // namespace tl

#endif
