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

// Bytes of `value`'s decimal text: what FormatNumber writes, without writing it.
inline size_t DecimalLength(uint64_t value) {
  static constexpr uint64_t kPowers[] = {1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL,
                                         10000000ULL, 100000000ULL, 1000000000ULL, 10000000000ULL,
                                         100000000000ULL, 1000000000000ULL, 10000000000000ULL,
                                         100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
                                         100000000000000000ULL, 1000000000000000000ULL,
                                         10000000000000000000ULL};
  // floor(log10) from the bit length (1233 / 4096 is just above log10(2)), then one comparison.
  const uint64_t v = value | 1;  // 0 has the one digit of 1
  const size_t guess = static_cast<size_t>((64 - __builtin_clzll(v)) * 1233) >> 12;
  return guess + 1 - (v < kPowers[guess] ? 1 : 0);
}

inline size_t DecimalLength(int64_t value) {
  // The magnitude as unsigned, so that the lowest value has one.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return (value < 0 ? 1 : 0) + DecimalLength(magnitude);
}

// Parses the leading number of `text` as "%lld" does: optional white space, optional sign,
// decimal digits, anything after the digits ignored. False when no digits follow, or when the
// number lies outside the signed 64-bit range (refused rather than clamped).
bool ParseNumber(const char* text, size_t length, int64_t& value);

}  // namespace bencode

#endif
