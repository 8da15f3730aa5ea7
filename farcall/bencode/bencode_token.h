// The writer's tokens: an integer "i<n>e" and a string "<length>:<bytes>", each composed on the
// stack and handed to the stream in one write (a long string's bytes in a second), rather than
// a write per piece.
#ifndef FARCALL_BENCODE_BENCODE_TOKEN_H
#define FARCALL_BENCODE_BENCODE_TOKEN_H

#include <cstring>

#include "farcall/bencode/bencode_limits.h"
#include "farcall/bencode/bencode_number.h"
#include "farcall/bencode/bencode_stream.h"

namespace bencode {

// Strings up to this length travel with their prefix in one write.
constexpr size_t kShortToken = 64;

inline void WriteInteger(CBencodeStream& stream, int64_t value) {
  char token[kNumberBufferSize + 2];
  token[0] = 'i';
  const size_t n = FormatNumber(value, token + 1, kNumberBufferSize);  // 21 bytes hold any int64_t
  token[n + 1] = 'e';
  stream.WriteBytes(token, n + 2);
}

// `bytes` hold no zero byte (values and keys are cut at their first).
inline void WriteString(CBencodeStream& stream, const char* bytes, size_t size) {
  char token[kNumberBufferSize + 1 + kShortToken];
  size_t n = FormatNumber(static_cast<int64_t>(size), token, kNumberBufferSize);
  token[n++] = ':';
  if (size <= kShortToken) {
    std::memcpy(token + n, bytes, size);
    stream.WriteBytes(token, n + size);
  } else {
    stream.WriteBytes(token, n);
    stream.WriteBytes(bytes, size);
  }
}

}  // namespace bencode

#endif
