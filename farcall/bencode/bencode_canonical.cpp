#include "farcall/bencode/bencode_canonical.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bencode {
namespace {

class CanonicalScan {
 public:
  CanonicalScan(std::string_view text, const ReadBounds& bounds, bool mayHoldZero)
      : text_(text), bounds_(bounds), mayHoldZero_(mayHoldZero) {}

  // The value at the position, its nesting level `depth` (the top level is 1).
  bool Value(int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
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
    if (depth > kMaxNesting || at_ >= text_.size() || text_[at_] != 'd') return false;
    ++at_;
    std::string_view previous;
    for (bool first = true;; first = false) {
      if (at_ >= text_.size()) return false;
      if (text_[at_] == 'e') return ++at_, true;
      std::string_view key;
      if (!String(key)) return false;
      // Keys in ascending order of unsigned bytes, each once (std::string_view compares so).
      if (!first && !(previous < key)) return false;
      previous = key;
      if (!Value(depth + 1)) return false;
    }
  }

  // Walks the dictionary's entries up to `wanted`'s.
  bool FindEntry(std::string_view wanted, EntrySpan& span) {
    if (at_ >= text_.size() || text_[at_] != 'd') return false;
    ++at_;
    while (at_ < text_.size() && text_[at_] != 'e') {
      const size_t start = at_;
      std::string_view key;
      if (!String(key) || wanted < key) return false;
      const size_t value = at_;
      if (!Value(2)) return false;
      if (key == wanted) {
        span = EntrySpan{start, value, at_};
        return true;
      }
    }
    return false;
  }

  size_t Position() const { return at_; }

 private:
  bool List(int depth) {
    if (depth > kMaxNesting) return false;
    ++at_;
    for (;;) {
      if (at_ >= text_.size()) return false;
      if (text_[at_] == 'e') return ++at_, true;
      if (!Value(depth + 1)) return false;
    }
  }

  // Digits as the writer makes them: "0", or a first digit other than 0. Answers how many, 0
  // for none or a needless leading zero, and the magnitude (bounded by `limit`). Every bound is
  // below 10^19, so 19 digits add up in 64 bits unchecked and a 20th is always too many.
  size_t Digits(uint64_t limit, uint64_t& magnitude) {
    const char* const text = text_.data();
    const size_t start = at_;
    const size_t end = std::min(text_.size(), start + 20);
    uint64_t value = 0;
    size_t at = start;
    for (unsigned digit; at < end && (digit = static_cast<unsigned>(static_cast<unsigned char>(text[at])) - unsigned{'0'}) <= 9; ++at) {
      value = value * 10 + digit;
    }
    at_ = at;
    const size_t n = at - start;
    if (n == 0 || n == 20 || value > limit || (n > 1 && text[start] == '0')) return 0;
    magnitude = value;
    return n;
  }

  bool Integer() {
    ++at_;  // "i"
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (Digits(limit, magnitude) == 0 || (negative && magnitude == 0)) return false;
    if (at_ >= text_.size() || text_[at_] != 'e') return false;
    ++at_;
    return true;
  }

  bool String(std::string_view& bytes) {
    uint64_t length = 0;
    const uint64_t limit = static_cast<uint64_t>(bounds_.maxStringLength);
    if (Digits(limit, length) == 0) return false;
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    if (text_.size() - at_ < length) return false;
    bytes = text_.substr(at_, static_cast<size_t>(length));
    // Strings end at their first zero byte: one inside would not be written again.
    if (mayHoldZero_ && std::memchr(bytes.data(), 0, bytes.size()) != nullptr) return false;
    at_ += static_cast<size_t>(length);
    return true;
  }

  std::string_view text_;
  const ReadBounds& bounds_;
  const bool mayHoldZero_;
  size_t at_ = 0;
};

// A text already accepted needs no bounds of its own when it is walked again.
constexpr ReadBounds kAcceptedText{SIZE_MAX, INT64_MAX};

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
