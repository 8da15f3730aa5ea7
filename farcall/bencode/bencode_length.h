// The length of a value's bencode text, found by walking the tree without writing it: a writer
// sizes its buffer once, so a large report never has its text copied while it grows.
#ifndef FARCALL_BENCODE_BENCODE_LENGTH_H
#define FARCALL_BENCODE_BENCODE_LENGTH_H

#include <cstddef>

class CBencode;

// Bytes that Externalize would write for `value` (an empty entry inside counts nothing).
size_t EncodedLength(const CBencode& value);
// The same, `gathered` receiving how many of those bytes are kept texts that a gathered write
// leaves in their own memory (bencode::WriteTextGathered): the rest is what its buffer holds.
size_t EncodedLength(const CBencode& value, size_t& gathered);

#endif
