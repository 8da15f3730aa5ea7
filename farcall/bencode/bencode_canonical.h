// Whether a text is a dictionary exactly as the writer would write it again: keys in ascending
// order of unsigned bytes without repeats, numbers without sign, zeros or blanks they do not need,
// within the reader's bounds and nesting. Such a text reads into a tree whose text is the same
// bytes, so it can be kept as it is instead of being read and written again.
#ifndef FARCALL_BENCODE_BENCODE_CANONICAL_H
#define FARCALL_BENCODE_BENCODE_CANONICAL_H

#include <cstddef>
#include <string_view>

#include "farcall/bencode/bencode_limits.h"

namespace bencode {

// The length of the canonical dictionary at the start of `text`, or 0 when there is none there
// (anything may follow it). Nothing is logged. Without `mayHoldZero` the text is known to hold no
// zero byte (a loaded file's), and strings are not searched for one.
size_t CanonicalDictionaryLength(std::string_view text, const ReadBounds& bounds, bool mayHoldZero);

// Where the entry of `key` lies in `dictionary`, a text that CanonicalDictionaryLength accepted
// whole: `start` at its key's length prefix, `value` at its value, `end` just past the value.
struct EntrySpan {
  size_t start = 0;
  size_t value = 0;
  size_t end = 0;
};
// False when the key is not there. Only the entries before it are walked (keys are in order).
bool FindCanonicalEntry(std::string_view dictionary, std::string_view key, EntrySpan& span);

}  // namespace bencode

#endif
