// The decimal number text of bencode: "%lld" form on output, "%lld" parsing on input, both within
// a 21-byte buffer so that no allocation depends on a number's text.
#ifndef FARCALL_BENCODE_BENCODE_NUMBER_H
#define FARCALL_BENCODE_BENCODE_NUMBER_H

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace bencode {

// Writes `value` as "%lld" does into `buffer` (no terminator); answers the length, or 0 when the
// text does not fit. Inline: the writer formats a number for every integer and string it writes.
inline size_t FormatNumber(int64_t value, char* buffer, size_t size) {
  const auto result = std::to_chars(buffer, buffer + size, value);
  if (result.ec != std::errc()) return 0;
  return static_cast<size_t>(result.ptr - buffer);
}

// Parses the leading number of `text` as "%lld" does: optional white space, optional sign,
// decimal digits, anything after the digits ignored. False when no digits follow, or when the
// number lies outside the signed 64-bit range (refused rather than clamped).
bool ParseNumber(const char* text, size_t length, int64_t& value);

}  // namespace bencode

#endif
