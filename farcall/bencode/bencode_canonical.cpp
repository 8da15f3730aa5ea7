#include "farcall/bencode/bencode_canonical.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bencode {
namespace {

// Whether key `a` sorts before key `b` (ascending unsigned bytes): the first byte decides most
// neighbours, without a call to compare them.
inline bool Before(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a.front() != b.front()) {
    return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
  }
  return a < b;  // std::string_view compares unsigned bytes
}

// Walks the text through a pointer; every step checks the end first.
class CanonicalScan {
 public:
  CanonicalScan(std::string_view text, const ReadBounds& bounds, bool mayHoldZero)
      : begin_(text.data()),
        end_(text.data() + text.size()),
        maxStringLength_(static_cast<uint64_t>(bounds.maxStringLength)),
        maxNesting_(bounds.maxNesting),
        mayHoldZero_(mayHoldZero),
        at_(begin_) {}

  // The value at the position, its nesting level `depth` (the top level is 1).
  bool Value(int depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case 'i': return Integer();
      case 'l': return List(depth);
      case 'd': return Dictionary(depth);
      default: {
        std::string_view ignored;
        return String(ignored);
      }
    }
  }

  bool Dictionary(int depth) {
    if (depth > maxNesting_ || at_ == end_ || *at_ != 'd') return false;
    ++at_;
    std::string_view previous;
    for (bool first = true;; first = false) {
      if (at_ == end_) return false;
      if (*at_ == 'e') return ++at_, true;
      std::string_view key;
      if (!String(key)) return false;
      // Keys in ascending order of unsigned bytes, each once.
      if (!first && !Before(previous, key)) return false;
      previous = key;
      if (!Value(depth + 1)) return false;
    }
  }

  // Walks the dictionary's entries up to `wanted`'s.
  bool FindEntry(std::string_view wanted, EntrySpan& span) {
    if (at_ == end_ || *at_ != 'd') return false;
    ++at_;
    while (at_ != end_ && *at_ != 'e') {
      const size_t start = Position();
      std::string_view key;
      if (!String(key) || wanted < key) return false;
      const size_t value = Position();
      if (!Value(2)) return false;
      if (key == wanted) {
        span = EntrySpan{start, value, Position()};
        return true;
      }
    }
    return false;
  }

  size_t Position() const { return static_cast<size_t>(at_ - begin_); }

 private:
  bool List(int depth) {
    if (depth > maxNesting_) return false;
    ++at_;
    for (;;) {
      if (at_ == end_) return false;
      if (*at_ == 'e') return ++at_, true;
      if (!Value(depth + 1)) return false;
    }
  }

  // Digits as the writer makes them: "0", or a first digit other than 0. False for none, for a
  // needless leading zero and above `limit`; else `magnitude` receives the number. Every bound is
  // below 10^19, so 19 digits add up in 64 bits unchecked and a 20th is always too many.
  bool Digits(uint64_t limit, uint64_t& magnitude) {
    const char* const start = at_;
    const char* const stop = end_ - start > 20 ? start + 20 : end_;
    uint64_t value = 0;
    const char* at = start;
    for (unsigned digit; at != stop && (digit = static_cast<unsigned char>(*at) - unsigned{'0'}) <= 9; ++at) {
      value = value * 10 + digit;
    }
    at_ = at;
    const ptrdiff_t n = at - start;
    if (n == 0 || n == 20 || value > limit || (n > 1 && *start == '0')) return false;
    magnitude = value;
    return true;
  }

  bool Integer() {
    ++at_;  // "i"
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (!Digits(limit, magnitude) || (negative && magnitude == 0)) return false;
    if (at_ == end_ || *at_ != 'e') return false;
    ++at_;
    return true;
  }

  bool String(std::string_view& bytes) {
    uint64_t length = 0;
    if (!Digits(maxStringLength_, length)) return false;
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    if (static_cast<uint64_t>(end_ - at_) < length) return false;
    bytes = std::string_view(at_, static_cast<size_t>(length));
    // Strings end at their first zero byte: one inside would not be written again.
    if (mayHoldZero_ && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
    at_ += length;
    return true;
  }

  const char* const begin_;
  const char* const end_;
  const uint64_t maxStringLength_;
  const int maxNesting_;
  const bool mayHoldZero_;
  const char* at_;
};

// A text already accepted needs no bounds of its own when it is walked again.
constexpr ReadBounds kAcceptedText{SIZE_MAX, INT64_MAX, INT32_MAX};

}  // namespace

bool FindCanonicalEntry(std::string_view dictionary, std::string_view key, EntrySpan& span) {
  CanonicalScan scan(dictionary, kAcceptedText, false);
  return scan.FindEntry(key, span);
}

size_t CanonicalDictionaryLength(std::string_view text, const ReadBounds& bounds, bool mayHoldZero) {
  CanonicalScan scan(text, bounds, mayHoldZero);
  return scan.Dictionary(1) ? scan.Position() : 0;
}

}  // namespace bencode
